// Drives the real window from outside the user's hands, for the screenshots
// and for the test that closes the window in the middle of a run.
//
//   pelmora_window_driver demo WORK_DIR
//   pelmora_window_driver grab OUT.png X Y WIDTH HEIGHT
//   pelmora_window_driver close-mid-run INPUT OUTPUT [HELD_IMAGE]
//   pelmora_window_driver space-question WORK_DIR
//
// demo builds a tree with long Korean folder names under WORK_DIR, starts a
// run over it and stops it half way: the open of one of its images is held
// in the kernel (a fanotify gate, so run it as root) until "release" is read
// from standard input; "failures-only" ticks the log's "실패만 보기"; "undo"
// presses "마지막 작업 되돌리기" and "undo-yes" answers its question;
// "plan" unticks "실패만 보기" and shows the plan of the same run into a
// new folder. It says on standard output what the window shows: "mid-run"
// while the run waits, "notice" once a message box is open, "undo-question"
// once the undo asks, "undo-done" once it has told what it did, "closed"
// when the window is gone.
//
// grab saves a part of the screen (other programs' windows included, so
// the window manager's frame and dialogs are in the picture).
//
// close-mid-run closes the window while the run is still copying and says
// yes to the question; it exits 0 when the window then closed, 3 when the
// run ended before the window could be closed. With HELD_IMAGE the open of
// that image waits in the kernel until the question is answered, so the run
// cannot end first, however fast it copies.
//
// space-question gathers a card's photos and one panorama larger than the
// drive of WORK_DIR has free (sparse: it takes no room) and says "question"
// once the run asks whether to go on, "notice" once the summary is open.

#include "drive_space.hpp"
#include "gui.hpp"
#include "open_gate.hpp"
#include "qt_paths.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

using pelmora::AppGUI;

constexpr int kPollMs = 5;

void write_file(const QString& path, qsizetype size, char fill)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
    file.write(QByteArray(size, fill));
}

/// Calls `step` every few milliseconds until it returns true.
void poll(const std::function<bool()>& step)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(kPollMs);
}

void say(const char* what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

/// Says `what` once `shown` holds, checked every few milliseconds.
void say_when(const char* what, const std::function<bool()>& shown)
{
    poll([what, shown] {
        if (!shown()) {
            return false;
        }
        say(what);
        return true;
    });
}

/// True while the window shows a message box of its own (a summary, a
/// notice).
bool notice_open(const AppGUI& gui)
{
    return gui.findChild<QMessageBox*>(QStringLiteral("notice")) != nullptr;
}

/// The message box `name` is on the screen: one closed a moment ago may
/// not be deleted yet.
bool box_shown(const AppGUI& gui, const char* name)
{
    const auto* box = gui.findChild<QMessageBox*>(QLatin1String(name));
    return box != nullptr && box->isVisible();
}

void start_run(AppGUI& gui, const QString& input, const QString& output)
{
    gui.findChild<QLineEdit*>(QStringLiteral("entry_input"))->setText(input);
    gui.findChild<QLineEdit*>(QStringLiteral("entry_output"))->setText(output);
    gui.findChild<QPushButton*>(QStringLiteral("btn_start"))->click();
}

QString status_of(const AppGUI& gui)
{
    return gui.findChild<QLabel*>(QStringLiteral("status_bar"))->text();
}

/// Photos of a family, filed the way people do: deep folders with long
/// names. The run will wait at one image (returned) and fail on two, links
/// to photos since deleted. With "같은 파일은 건너뛰기" ticked it skips
/// two: a photo gathered once before under another name, and a second copy
/// of a photo within the tree.
QString make_demo_tree(const QString& input, const QString& output)
{
    const QString trip = input + QStringLiteral("/2024년 여름 제주도 가족 여행/둘째 날 성산일출봉과 우도 해안 도로");
    const QString deep = trip + QStringLiteral("/아버지 휴대폰에서 옮긴 고화질 원본 사진");
    const QString deeper = deep + QStringLiteral("/보정 전 원본과 인화용 사본");
    struct Entry {
        QString folder;
        const char* name;
    };
    const Entry files[] = {
        {input, "바탕화면.webp"},
        {input, "아이콘.bmp"},
        {input + QStringLiteral("/가족 행사/할머니 팔순 잔치"), "단체 사진.jpg"},
        {input + QStringLiteral("/가족 행사/할머니 팔순 잔치"), "케이크.heic"},
        {input + QStringLiteral("/스캔한 옛날 사진"), "1987 돌잔치.tiff"},
        {input + QStringLiteral("/스캔한 옛날 사진"), "1992 입학식.tif"},
        {trip, "IMG_0001.JPG"},
        {trip, "IMG_0002.JPG"},
        {trip, "노을.png"},
        {deep, "IMG_0417.jpg"},
        {deep, "IMG_0418.jpg"},
        {deep, "IMG_0419.jpg"},
        {deeper, "IMG_0417.jpg"},
        {deeper, "IMG_0418.jpg"},
        {deeper, "IMG_0421.jpg"},
        {deeper, "IMG_0422.jpg"},
        {deeper, "IMG_0423.jpg"},
    };
    char fill = 'a';
    qsizetype size = 180'000;
    for (const Entry& entry : files) {
        write_file(entry.folder + QLatin1Char('/') + QString::fromUtf8(entry.name), size, fill++);
        size = size * 7 / 5 % 3'000'000 + 40'000;
    }
    QFile::remove(trip + QStringLiteral("/IMG_0002.JPG"));
    QFile::copy(trip + QStringLiteral("/IMG_0001.JPG"), trip + QStringLiteral("/IMG_0002.JPG"));
    QDir().mkpath(output);
    QFile::copy(trip + QStringLiteral("/노을.png"), output + QStringLiteral("/제주 노을.png"));
    QFile::link(input + QStringLiteral("/지워진 사진.jpg"),
                input + QStringLiteral("/스캔한 옛날 사진/지워진 사진.jpg"));
    QFile::link(input + QStringLiteral("/지워진 케이크.jpg"),
                input + QStringLiteral("/가족 행사/할머니 팔순 잔치/케이크 2.jpg"));
    QString held = deep + QStringLiteral("/IMG_0420.jpg");
    write_file(held, 900'000, 'z');
    return held;
}

/// "미리 보기" into `output`, a folder not there yet, with the whole log
/// shown; says "notice" when its summary is open.
void plan(AppGUI& gui, const QString& output)
{
    auto* failures_only = gui.findChild<QCheckBox*>(QStringLiteral("chk_failures_only"));
    if (failures_only->isChecked()) {
        failures_only->click();
    }
    gui.findChild<QLineEdit*>(QStringLiteral("entry_output"))->setText(output);
    gui.findChild<QToolButton*>(QStringLiteral("btn_plan"))->click();
    say_when("notice", [&gui] { return box_shown(gui, "notice"); });
}
/// Where the demo's run is slowed down or held, the way a slow drive would:
/// the scan waits a moment in one folder, so that it tells its counts,
/// and is then held in a deeper one until "release-scan"; the first image
/// takes a few seconds, so that the copying tells its speed and time left.
struct DemoHolds {
    explicit DemoHolds(const QString& input)
        : slow_folder(pelmora::path_from_qstring(input + QStringLiteral("/가족 행사")), [] { QThread::msleep(600); }),
          held_folder(pelmora::path_from_qstring(input + QStringLiteral("/2024년 여름 제주도 가족 여행/둘째 날 "
                                                                        "성산일출봉과 우도 해안 도로/아버지 휴대폰에서 "
                                                                        "옮긴 고화질 원본 사진"))),
          slow_image(pelmora::path_from_qstring(input + QStringLiteral("/바탕화면.webp")),
                     [] { QThread::msleep(3500); })
    {
    }

    [[nodiscard]] std::string unavailable() const
    {
        return slow_folder.unavailable() + held_folder.unavailable() + slow_image.unavailable();
    }

    pelmora::testing::OpenGate slow_folder;
    pelmora::testing::HeldOpen held_folder;
    pelmora::testing::OpenGate slow_image;
};

int demo(const QString& work_dir)
{
    const QString input = work_dir + QStringLiteral("/사진 모음");
    const QString output = work_dir + QStringLiteral("/정리된 사진");
    const QString held_image = make_demo_tree(input, output);
    pelmora::testing::HeldOpen held(pelmora::path_from_qstring(held_image));
    DemoHolds holds(input);
    if (!held.unavailable().empty() || !holds.unavailable().empty()) {
        std::fprintf(stderr, "demo: cannot hold the run half way: %s%s\n", held.unavailable().c_str(),
                     holds.unavailable().c_str());
        return 2;
    }

    AppGUI gui;
    gui.show();
    gui.findChild<QCheckBox*>(QStringLiteral("chk_skip_identical"))->setChecked(true);
    start_run(gui, QDir::toNativeSeparators(input), QDir::toNativeSeparators(output));

    say_when("scanning", [&gui] { return status_of(gui).startsWith(QStringLiteral("이미지 검색 중... 폴더")); });
    say_when("mid-run", [&gui] {
        return gui.findChild<QWidget*>(QStringLiteral("lbl_current_val"))
            ->toolTip()
            .contains(QStringLiteral("IMG_0420.jpg"));
    });
    say_when("notice", [&gui] { return notice_open(gui); });

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        if (std::strncmp(line, "release-scan", 12) == 0) {
            holds.held_folder.release();
        } else if (std::strncmp(line, "release", 7) == 0) {
            held.release();
        } else if (std::strncmp(line, "failures-only", 13) == 0) {
            gui.findChild<QCheckBox*>(QStringLiteral("chk_failures_only"))->click();
        } else if (std::strncmp(line, "plan", 4) == 0) {
            plan(gui, QDir::toNativeSeparators(work_dir + QStringLiteral("/새 앨범")));
        } else if (std::strncmp(line, "undo-yes", 8) == 0) {
            gui.findChild<QMessageBox*>(QStringLiteral("undo_question"))->button(QMessageBox::Yes)->click();
            say_when("undo-done", [&gui] { return notice_open(gui); });
        } else if (std::strncmp(line, "undo", 4) == 0) {
            gui.findChild<QToolButton*>(QStringLiteral("btn_undo"))->click();
            say_when("undo-question", [&gui] { return box_shown(gui, "undo_question"); });
        }
    });
    const int exit_code = QApplication::exec();
    say("closed");
    return pelmora::finish_after_event_loop(gui, exit_code);
}

int space_question(const QString& work_dir)
{
    const QString input = work_dir + QStringLiteral("/메모리 카드 백업/DCIM/100CANON");
    const QString output = work_dir + QStringLiteral("/정리된 사진");
    const std::optional<pelmora::platform::DriveSpace> space =
        pelmora::platform::drive_space(pelmora::path_from_qstring(work_dir));
    if (!space) {
        std::fputs("space-question: the drive does not tell its free space\n", stderr);
        return 2;
    }
    char fill = 'a';
    for (const char* name : {"IMG_1001.JPG", "IMG_1002.JPG", "IMG_1003.JPG", "IMG_1004.JPG"}) {
        write_file(input + QLatin1Char('/') + QString::fromUtf8(name), 2'400'000, fill++);
    }
    QFile panorama(input + QStringLiteral("/파노라마 원본.tif"));
    if (!panorama.open(QIODevice::WriteOnly) ||
        !panorama.resize(static_cast<qint64>(space->free_bytes + space->free_bytes / 4 + (1ULL << 30)))) {
        std::fputs("space-question: cannot make the panorama\n", stderr);
        return 2;
    }
    panorama.close();

    AppGUI gui;
    gui.show();
    start_run(gui, QDir::toNativeSeparators(input), QDir::toNativeSeparators(output));
    say_when("question", [&gui] { return box_shown(gui, "run_question"); });
    say_when("notice", [&gui] { return notice_open(gui); });
    const int exit_code = QApplication::exec();
    say("closed");
    return pelmora::finish_after_event_loop(gui, exit_code);
}

int grab(const QString& png_path, const QStringList& geometry)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap picture =
        screen->grabWindow(0, geometry[0].toInt(), geometry[1].toInt(), geometry[2].toInt(), geometry[3].toInt());
    return picture.save(png_path) ? 0 : 1;
}

int close_mid_run(const QString& input, const QString& output, const QString& held_image)
{
    std::optional<pelmora::testing::HeldOpen> held;
    if (!held_image.isEmpty()) {
        held.emplace(pelmora::path_from_qstring(held_image));
        if (!held->unavailable().empty()) {
            std::fprintf(stderr, "close-mid-run: cannot hold the run half way: %s\n", held->unavailable().c_str());
            return 2;
        }
    }
    AppGUI gui;
    gui.show();
    start_run(gui, input, output);

    bool run_ended_first = false;
    poll([&] {
        if (gui.findChild<QMessageBox*>(QStringLiteral("notice")) != nullptr) {
            run_ended_first = true;
            gui.close();
            return true;
        }
        if (!status_of(gui).startsWith(QStringLiteral("복사 중"))) {
            return false;
        }
        gui.close();
        auto* question = gui.findChild<QMessageBox*>(QStringLiteral("close_question"));
        if (question == nullptr) {
            std::fputs("closing mid-run asked nothing\n", stderr);
            std::exit(4);
        }
        question->button(QMessageBox::Yes)->click();
        if (held) {
            held->release();
        }
        return true;
    });
    const int exit_code = QApplication::exec();
    // The product's own ending: a run still going ends the program here.
    pelmora::finish_after_event_loop(gui, exit_code);
    return run_ended_first ? 3 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    pelmora::prepare_application(app);
    // The folders this run would remember go to a scratch place, not to the
    // settings of the user running it; so do the records of its runs and
    // what their undo sends to the trash.
    const QTemporaryDir settings_dir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    qputenv("XDG_STATE_HOME", settings_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", settings_dir.path().toUtf8());
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("demo")) {
        return demo(args[2]);
    }
    if (args.size() == 7 && args[1] == QLatin1String("grab")) {
        return grab(args[2], args.mid(3));
    }
    if (args.size() == 3 && args[1] == QLatin1String("space-question")) {
        return space_question(args[2]);
    }
    if ((args.size() == 4 || args.size() == 5) && args[1] == QLatin1String("close-mid-run")) {
        return close_mid_run(args[2], args[3], args.size() == 5 ? args[4] : QString());
    }
    std::fprintf(stderr,
                 "usage: %s demo WORK_DIR | grab OUT.png X Y WIDTH HEIGHT | close-mid-run INPUT OUTPUT [HELD_IMAGE] | "
                 "space-question WORK_DIR\n",
                 argv[0]);
    return 2;
}
