// Drives the real window from outside the user's hands, for the screenshot
// and for the test that closes the window in the middle of a run.
//
//   pelmora_window_driver screenshot OUT.png
//   pelmora_window_driver close-mid-run INPUT OUTPUT
//
// close-mid-run exits 0 when the window was closed while the run was still
// copying, 3 when the run ended before it could be closed.

#include "fake_dialogs.hpp"
#include "gui.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using pelmora::AppGUI;
using pelmora::testing::FakeDialogs;

constexpr int POLL_MS = 5;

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

/// A small tree with Korean names, a name met twice and a file that is no image.
void make_sample_tree(const QString& input)
{
    const char* files[] = {
        "여행/제주/바다.jpg",     "여행/제주/노을.png",     "여행/부산/바다.jpg", "가족/2024/생일.heic",
        "가족/2024/IMG_0001.JPG", "가족/2023/IMG_0001.jpg", "스캔/문서_001.tiff", "스캔/문서_002.tif",
        "스캔/메모.txt",          "바탕화면.webp",          "아이콘.bmp",         "움짤/고양이.gif"};
    char fill = 'a';
    qsizetype size = 180'000;
    for (const char* file : files) {
        write_file(input + QLatin1Char('/') + QString::fromUtf8(file), size, fill++);
        size = size * 7 / 5 % 3'000'000 + 40'000;
    }
}

/// Calls `step` every few milliseconds until it returns true.
void poll(const std::function<bool()>& step)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
        }
    });
    timer->start(POLL_MS);
}

int screenshot(const QString& png_path)
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/pelmora-demo-XXXXXX"));
    const QString input = work.path() + QStringLiteral("/사진 모음");
    const QString output = work.path() + QStringLiteral("/정리된 사진");
    make_sample_tree(input);

    auto dialogs = std::make_shared<FakeDialogs>();
    QWidget root;
    AppGUI gui(&root, dialogs);
    root.show();
    gui.input_path_var.set(QDir::toNativeSeparators(input));
    gui.output_path_var.set(QDir::toNativeSeparators(output));
    gui.btn_start->click();

    int result = 1;
    poll([&] {
        if (dialogs->messages.empty()) {
            return false;
        }
        // The summary dialog has been answered: let the window redraw, then
        // take its picture.
        QTimer::singleShot(100, [&] {
            result = root.grab().save(png_path) ? 0 : 1;
            QApplication::quit();
        });
        return true;
    });
    QApplication::exec();
    return result;
}

int close_mid_run(const QString& input, const QString& output)
{
    auto dialogs = std::make_shared<FakeDialogs>();
    QWidget root;
    AppGUI gui(&root, dialogs);
    root.show();
    gui.input_path_var.set(input);
    gui.output_path_var.set(output);
    gui.btn_start->click();

    bool run_ended_first = false;
    poll([&] {
        if (!dialogs->messages.empty()) {
            run_ended_first = true;
            root.close();
            return true;
        }
        if (gui.status_var.get().startsWith(QStringLiteral("복사 중"))) {
            root.close();
            return true;
        }
        return false;
    });
    const int exit_code = QApplication::exec();
    // The product's own ending: a run still going ends the program here.
    pelmora::finish_after_event_loop(gui, exit_code);
    return run_ended_first ? 3 : 4;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "screenshot") == 0) {
        return screenshot(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && std::strcmp(argv[1], "close-mid-run") == 0) {
        return close_mid_run(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    std::fprintf(stderr, "usage: %s screenshot OUT.png | close-mid-run INPUT OUTPUT\n", argv[0]);
    return 2;
}
