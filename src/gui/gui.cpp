#include "gui.hpp"

#include "config.hpp"
#include "open_directory.hpp"
#include "paths.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "sized_widgets.hpp"
#include "spare_share_row.hpp"
#include "summary.hpp"
#include "utils.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>
#include <variant>

namespace pelmora {

namespace {

QString qtext(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

/// The first of `families` that is installed, or `fallback`.
QString first_installed(std::initializer_list<const char*> families, const QString& fallback)
{
    const QStringList installed = QFontDatabase::families();
    for (const char* family : families) {
        if (installed.contains(QLatin1String(family), Qt::CaseInsensitive)) {
            return QLatin1String(family);
        }
    }
    return fallback;
}

// Where the Windows fonts are missing, fonts that carry Hangul take their
// place, so that no Korean text is drawn as boxes.
QString sans_family()
{
    return first_installed({"Segoe UI", "NanumGothic", "Noto Sans CJK KR"}, QFont().family());
}

QString monospace_family()
{
    return first_installed({"Consolas", "NanumGothicCoding", "Noto Sans Mono CJK KR"},
                           QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

/// A button exactly `chars` average characters wide for its text, or as
/// wide as its text when that is longer.
void set_width_in_chars(QPushButton* button, int chars)
{
    const QFontMetrics metrics(button->font());
    const int text_width = metrics.horizontalAdvance(button->text());
    const int wanted = width_in_chars(button->font(), chars);
    if (wanted > text_width) {
        button->setFixedWidth(button->sizeHint().width() - text_width + wanted);
    }
}

QString decimal(std::int64_t count)
{
    return QString::number(count);
}

// Long paths rarely hold a blank; a zero-width space after each separator
// lets the label wrap them there instead of cutting them off.
QString breakable_path(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        shown.append(ch);
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\')) {
            shown.append(QChar(0x200B));
        }
    }
    return shown;
}

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

constexpr const char* TAG_COLOURS[] = {"#1a73e8", "#2e7d32", "#e65100", "#757575", "#d32f2f", "#c62828", "#4527a0"};
static_assert(std::size(TAG_COLOURS) == std::size(ALL_LOG_TYPES));

} // namespace

AppGUI::AppGUI(QWidget* root_window, std::shared_ptr<Dialogs> dialogs)
    : root(root_window), channel(std::make_shared<TaskEventChannel>()),
      controller(std::make_unique<CopyController>(channel)), input_path_var(QString()), output_path_var(QString()),
      search_count_var(QStringLiteral("0")), success_count_var(QStringLiteral("0")),
      rename_count_var(QStringLiteral("0")), skip_count_var(QStringLiteral("0")), fail_count_var(QStringLiteral("0")),
      progress_percent_var(QStringLiteral("0.0%")), current_file_var(QStringLiteral("-")),
      status_var(QStringLiteral("대기 중")), dialogs_(std::move(dialogs))
{
    root->setWindowTitle(qtext(APP_TITLE));
    root->resize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
    root->setMinimumSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
    setup_styles();
    create_widgets();
    pump_timer_.setSingleShot(true);
    QObject::connect(&pump_timer_, &QTimer::timeout, [this] { pump_events(); });
    pump_timer_.start(PUMP_INTERVAL_MS);
}

AppGUI::~AppGUI() = default;

void AppGUI::setup_styles()
{
    const QString sans = sans_family();
    // Without a QApplication (a bare QGuiApplication) there is no style to set.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        const bool has_vista = QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive);
        QApplication::setStyle(
            QStyleFactory::create(has_vista ? QStringLiteral("windowsvista") : QStringLiteral("Fusion")));
        QFont default_font = QApplication::font();
        if (default_font.family() != sans) {
            default_font.setFamily(sans);
            QApplication::setFont(default_font);
        }
    }
    lbl_font = QFont(sans, 9);
    lbl_bold_font = QFont(sans, 9, QFont::Bold);
    stat_value_font = QFont(sans, 12, QFont::Bold);
    log_font = QFont(monospace_family(), 9);
}

void AppGUI::create_widgets()
{
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);

    main_container = new QFrame(root);
    root_layout->addWidget(main_container, 1);
    auto* sections = new QVBoxLayout(main_container);
    sections->setContentsMargins(10, 10, 10, 10);
    sections->setSpacing(0);

    create_path_frame();
    sections->addWidget(path_frame);
    sections->addSpacing(10);
    create_control_frame();
    sections->addWidget(control_frame);
    sections->addSpacing(10);
    create_progress_frame();
    sections->addWidget(progress_frame);
    sections->addSpacing(10);
    create_stats_frame();
    sections->addWidget(stats_frame);
    sections->addSpacing(10);
    create_log_frame();
    sections->addWidget(log_frame, 1);
    sections->addSpacing(5);

    create_status_bar();
    root_layout->addWidget(status_bar);

    QObject::connect(btn_browse_input, &QPushButton::clicked, [this] { browse_input(); });
    QObject::connect(btn_browse_output, &QPushButton::clicked, [this] { browse_output(); });
    QObject::connect(btn_start, &QPushButton::clicked, [this] { start_copy(); });
    QObject::connect(btn_cancel, &QPushButton::clicked, [this] { cancel_copy(); });
    QObject::connect(btn_open_output, &QPushButton::clicked, [this] { open_output_folder(); });
}

void AppGUI::create_path_frame()
{
    // Folder settings. Each widget keeps 5 px above and below and 5 px on
    // its inner sides: that is a 10 px grid gap and 5 px more at the frame's
    // top and bottom.
    path_frame = new QGroupBox(QStringLiteral(" 폴더 설정 "), main_container);
    auto* path_grid = new QGridLayout(path_frame);
    path_grid->setContentsMargins(10, 15, 10, 15);
    path_grid->setHorizontalSpacing(10);
    path_grid->setVerticalSpacing(10);
    path_grid->setColumnStretch(1, 1);

    lbl_input = new QLabel(QStringLiteral("입력 폴더:"), path_frame);
    lbl_input->setFont(lbl_bold_font);
    entry_input = new CharWidthLineEdit(50, path_frame);
    input_path_var.bind(entry_input);
    btn_browse_input = new QPushButton(QStringLiteral("찾아보기..."), path_frame);
    lbl_output = new QLabel(QStringLiteral("출력 폴더:"), path_frame);
    lbl_output->setFont(lbl_bold_font);
    entry_output = new CharWidthLineEdit(50, path_frame);
    output_path_var.bind(entry_output);
    btn_browse_output = new QPushButton(QStringLiteral("찾아보기..."), path_frame);

    path_grid->addWidget(lbl_input, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    path_grid->addWidget(entry_input, 0, 1);
    path_grid->addWidget(btn_browse_input, 0, 2, Qt::AlignCenter);
    path_grid->addWidget(lbl_output, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    path_grid->addWidget(entry_output, 1, 1);
    path_grid->addWidget(btn_browse_output, 1, 2, Qt::AlignCenter);
}

void AppGUI::create_control_frame()
{
    control_frame = new QFrame(main_container);
    auto* controls = new QHBoxLayout(control_frame);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(0);
    btn_start = new QPushButton(QStringLiteral("복사 시작"), control_frame);
    btn_cancel = new QPushButton(QStringLiteral("작업 취소"), control_frame);
    btn_cancel->setEnabled(false);
    btn_open_output = new QPushButton(QStringLiteral("출력 폴더 열기"), control_frame);
    for (QPushButton* button : {btn_start, btn_cancel, btn_open_output}) {
        set_width_in_chars(button, 15);
    }
    controls->addWidget(btn_start);
    controls->addSpacing(10);
    controls->addWidget(btn_cancel);
    controls->addSpacing(10);
    controls->addStretch(1);
    controls->addWidget(btn_open_output);
}

void AppGUI::create_progress_frame()
{
    // Progress: the bar's row keeps 5 px above and below, the file title 5
    // above, its value 5 below.
    progress_frame = new QGroupBox(QStringLiteral(" 진행 상황 "), main_container);
    auto* progress_grid = new QGridLayout(progress_frame);
    progress_grid->setContentsMargins(10, 15, 10, 15);
    progress_grid->setHorizontalSpacing(10);
    progress_grid->setVerticalSpacing(0);
    progress_grid->setColumnStretch(0, 1);

    progress_bar = new QProgressBar(progress_frame);
    progress_bar->setOrientation(Qt::Horizontal);
    progress_bar->setRange(0, 100 * PROGRESS_BAR_STEPS_PER_PERCENT);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    lbl_percent = new QLabel(progress_frame);
    lbl_percent->setFont(lbl_bold_font);
    lbl_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbl_percent->setMinimumWidth(width_in_chars(lbl_bold_font, 8));
    progress_percent_var.bind(lbl_percent);
    lbl_current_title = new QLabel(QStringLiteral("처리 중인 파일:"), progress_frame);
    lbl_current_title->setFont(lbl_bold_font);
    // Outer spacing of a frameless label is the same as padding inside it.
    lbl_current_title->setContentsMargins(0, 10, 0, 0);
    lbl_current_val = new QLabel(progress_frame);
    lbl_current_val->setFont(lbl_font);
    lbl_current_val->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_current_val->setWordWrap(true);
    lbl_current_val->setMaximumWidth(600);
    lbl_current_val->setText(breakable_path(current_file_var.get()));
    QObject::connect(&current_file_var, &TextVariable::changed, lbl_current_val,
                     [label = lbl_current_val](const QString& text) { label->setText(breakable_path(text)); });

    progress_grid->addWidget(progress_bar, 0, 0);
    progress_grid->addWidget(lbl_percent, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    progress_grid->addWidget(lbl_current_title, 1, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    progress_grid->addWidget(lbl_current_val, 2, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
}

void AppGUI::create_stats_frame()
{
    stats_frame = new QFrame(main_container);
    auto* stats_row = new SpareShareRow(stats_frame);
    // 2 px on each side of every box: 4 px between neighbours.
    stats_row->setContentsMargins(2, 0, 2, 0);
    stats_row->setSpacing(4);
    create_stat_box(stats_frame, QStringLiteral("검색 이미지"), search_count_var, 0);
    create_stat_box(stats_frame, QStringLiteral("복사 성공"), success_count_var, 1);
    create_stat_box(stats_frame, QStringLiteral("이름 변경"), rename_count_var, 2);
    create_stat_box(stats_frame, QStringLiteral("건너뜀"), skip_count_var, 3);
    create_stat_box(stats_frame, QStringLiteral("복사 실패"), fail_count_var, 4);
}

void AppGUI::create_log_frame()
{
    log_frame = new QGroupBox(QStringLiteral(" 작업 로그 "), main_container);
    auto* log_layout = new QHBoxLayout(log_frame);
    log_layout->setContentsMargins(5, 5, 5, 5);
    log_layout->setSpacing(0);
    auto* view = new LinesHighTextView(8, log_frame);
    log_text = view;
    log_text->setFont(log_font);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setReadOnly(true);
    log_text->setUndoRedoEnabled(false);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollbar = log_text->verticalScrollBar();
    log_layout->addWidget(log_text, 1);
    for (std::size_t i = 0; i < log_tags.size(); ++i) {
        log_tags[i].setForeground(QColor(QLatin1String(TAG_COLOURS[i])));
        log_prefixes_[i] = QLatin1Char('[') + qtext(label(ALL_LOG_TYPES[i])) + QStringLiteral("] ");
    }
    log_cursor_ = QTextCursor(log_text->document());
}

void AppGUI::create_status_bar()
{
    status_bar = new QLabel(root);
    status_bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_bar->setContentsMargins(5, 2, 5, 2);
    status_var.bind(status_bar);
}

QFrame* AppGUI::create_stat_box(QFrame* parent, const QString& title, TextVariable& variable, int column)
{
    auto* box = new QFrame(parent);
    box->setFrameStyle(QFrame::Box | QFrame::Sunken);
    box->setLineWidth(1);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(2);

    auto* title_label = new QLabel(title, box);
    title_label->setFont(lbl_font);
    title_label->setAlignment(Qt::AlignCenter);
    auto* value_label = new QLabel(box);
    value_label->setFont(stat_value_font);
    value_label->setAlignment(Qt::AlignCenter);
    QPalette palette = value_label->palette();
    palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#1a73e8")));
    value_label->setPalette(palette);
    variable.bind(value_label);
    layout->addWidget(title_label);
    layout->addWidget(value_label);

    static_cast<SpareShareRow*>(parent->layout())->insertWidget(column, box);
    return box;
}

void AppGUI::browse_input()
{
    if (auto chosen = dialogs_->choose_directory(root, QStringLiteral("입력 폴더 선택"))) {
        input_path_var.set(*chosen);
    }
}

void AppGUI::browse_output()
{
    if (auto chosen = dialogs_->choose_directory(root, QStringLiteral("출력 폴더 선택"))) {
        output_path_var.set(*chosen);
    }
}

void AppGUI::start_copy()
{
    const std::string input_text = input_path_var.utf8();
    const std::string output_text = output_path_var.utf8();
    const std::string_view input_path = text::trim(input_text);
    const std::string_view output_path = text::trim(output_text);

    if (auto message = controller->validate_paths(input_path, output_path)) {
        dialogs_->show_message(root, DialogKind::Error, QStringLiteral("오류"), qtext(*message));
        return;
    }

    for (TextVariable* counter :
         {&search_count_var, &success_count_var, &rename_count_var, &skip_count_var, &fail_count_var}) {
        counter->set(QStringLiteral("0"));
    }
    progress_percent_var.set(QStringLiteral("0.0%"));
    progress_bar->setValue(0);
    current_file_var.set(QStringLiteral("-"));
    log_text->clear();

    btn_start->setEnabled(false);
    btn_cancel->setEnabled(true);
    btn_browse_input->setEnabled(false);
    btn_browse_output->setEnabled(false);
    entry_input->setEnabled(false);
    entry_output->setEnabled(false);

    if (!controller->start(input_path, output_path)) {
        restore_buttons();
    }
}

void AppGUI::cancel_copy()
{
    btn_cancel->setEnabled(false);
    status_var.set(QStringLiteral("취소 요청 중..."));
    controller->cancel();
}

void AppGUI::open_output_folder()
{
    const std::string output_text = output_path_var.utf8();
    const std::string_view output_path = text::trim(output_text);
    if (output_path.empty()) {
        dialogs_->show_message(root, DialogKind::Warning, QStringLiteral("경고"),
                               QStringLiteral("출력 폴더 경로가 입력되지 않았습니다."));
        return;
    }
    const std::filesystem::path folder = path_from_user_text(output_path);
    if (!platform::exists(folder)) {
        dialogs_->show_message(root, DialogKind::Information, QStringLiteral("안내"),
                               QStringLiteral("출력 폴더가 존재하지 않습니다. 먼저 복사를 진행해 주세요."));
        return;
    }
    // A file of that name, or a shell that refuses, ends here without a word.
    (void)open_directory(folder);
}

void AppGUI::restore_buttons()
{
    btn_start->setEnabled(true);
    btn_cancel->setEnabled(false);
    btn_browse_input->setEnabled(true);
    btn_browse_output->setEnabled(true);
    entry_input->setEnabled(true);
    entry_output->setEnabled(true);
}

void AppGUI::append_log(LogType log_type, const std::string& message)
{
    // Qt's read-only flag only keeps the user from typing; the program
    // writes through its own cursor either way.
    if (!log_batch_open_) {
        log_cursor_.beginEditBlock();
        log_batch_open_ = true;
    }
    log_cursor_.movePosition(QTextCursor::End);
    const auto kind = static_cast<std::size_t>(log_type);
    log_cursor_.insertText(log_prefixes_[kind], log_tags[kind]);
    log_cursor_.insertText(qtext(message) + QLatin1Char('\n'), plain_format_);
    if (!in_pump_pass_) {
        flush_log();
    }
}

void AppGUI::flush_log()
{
    if (!log_batch_open_) {
        return;
    }
    log_cursor_.endEditBlock();
    log_batch_open_ = false;
    scrollbar->setValue(scrollbar->maximum());
}

void AppGUI::pump_events()
{
    in_pump_pass_ = true;
    try {
        while (std::optional<TaskEvent> item = channel->try_take()) {
            handle_event(*item);
        }
    } catch (...) {
        // The item that failed is lost; the ones behind it wait in the
        // channel for the next pass.
    }
    in_pump_pass_ = false;
    flush_log();
    pump_timer_.start(PUMP_INTERVAL_MS);
}

void AppGUI::handle_event(const TaskEvent& item)
{
    std::visit(Overloaded{
                   [](const std::monostate&) {},
                   [this](const LogMessage& record) { append_log(record.type, record.message); },
                   [this](const ProgressEvent& event) {
                       status_var.set(event.status_text);
                       current_file_var.set(event.current_file.empty() ? std::string_view("-")
                                                                       : std::string_view(event.current_file));
                       if (event.total > 0) {
                           const double percent =
                               static_cast<double>(event.current) / static_cast<double>(event.total) * 100.0;
                           progress_percent_var.set(format_percent(event.current, event.total));
                           set_progress(percent);
                       } else {
                           progress_percent_var.set(QStringLiteral("0.0%"));
                           set_progress(0.0);
                       }
                   },
                   [this](const StatsEvent& event) {
                       search_count_var.set(decimal(event.stats.search_count));
                       success_count_var.set(decimal(event.stats.success_count));
                       rename_count_var.set(decimal(event.stats.rename_count));
                       skip_count_var.set(decimal(event.stats.skip_count));
                       fail_count_var.set(decimal(event.stats.fail_count));
                   },
                   [this](const CompleteEvent& event) { on_task_complete(event); },
               },
               item);
}

void AppGUI::set_progress(double percent)
{
    progress_bar->setValue(static_cast<int>(std::lround(percent * PROGRESS_BAR_STEPS_PER_PERCENT)));
}

void AppGUI::on_task_complete(const CompleteEvent& complete)
{
    restore_buttons();
    status_var.set(complete.is_cancelled ? QStringLiteral("취소됨") : QStringLiteral("완료"));
    current_file_var.set(QStringLiteral("-"));
    // The dialog's icon follows the summary's kind: a run that failed or
    // left work undone must not look like a clean one.
    const SummaryDialog summary = summary_dialog(complete);
    // The lines that led here must be on screen behind the dialog.
    flush_log();
    dialogs_->show_message(root, summary.kind, qtext(summary.title), qtext(summary.text));
}

int finish_after_event_loop(const AppGUI& gui, int exit_code)
{
    if (gui.controller->is_running()) {
        std::fflush(nullptr);
        std::quick_exit(exit_code);
    }
    return exit_code;
}

} // namespace pelmora
