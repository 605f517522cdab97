#include "gui.hpp"

#include "config.hpp"
#include "console.hpp"
#include "desktop_requests.hpp"
#include "elided_label.hpp"
#include "event_batch.hpp"
#include "messages.hpp"
#include "native_destruction.hpp"
#include "open_directory.hpp"
#include "path_field.hpp"
#include "paths.hpp"
#include "qt_paths.hpp"
#include "sized_widgets.hpp"
#include "visible_text.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleFactory>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdio>
#include <initializer_list>

// Qt's resource initialisers live in the global namespace.
static void init_icon_resource()
{
    Q_INIT_RESOURCE(pelmora);
}

static void init_translations_resource()
{
    Q_INIT_RESOURCE(qt_translations);
}

namespace pelmora {

namespace {

QString qtext(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

/// Those of `families` that are installed, in their order.
QStringList installed_of(std::initializer_list<const char*> families)
{
    const QStringList installed = QFontDatabase::families();
    QStringList found;
    for (const char* family : families) {
        if (installed.contains(QLatin1String(family), Qt::CaseInsensitive)) {
            found.append(QLatin1String(family));
        }
    }
    return found;
}

/// `families`, then the installed families that draw what they may lack:
/// Hangul (Windows, Linux) and the log's arrow (Windows' symbol font,
/// DejaVu). A system's own fallback cannot be relied on for them: a font
/// without a character draws a box or a dot there.
QStringList with_fallbacks(QStringList families)
{
    for (const QString& family : installed_of(
             {"Malgun Gothic", "NanumGothic", "Noto Sans CJK KR", "Segoe UI", "Segoe UI Symbol", "DejaVu Sans"})) {
        if (!families.contains(family, Qt::CaseInsensitive)) {
            families.append(family);
        }
    }
    return families;
}

// The system's own interface font where it has Hangul ("Malgun Gothic" on
// a Korean Windows); elsewhere a font that has it, so that no Korean text
// is drawn as boxes.
QStringList sans_families()
{
    const QString system = QGuiApplication::font().family();
    if (QFontDatabase::writingSystems(system).contains(QFontDatabase::Korean)) {
        return with_fallbacks({system});
    }
    const QStringList korean = installed_of({"Malgun Gothic", "NanumGothic", "Noto Sans CJK KR"});
    return with_fallbacks({korean.isEmpty() ? system : korean.first()});
}

// Latin and the log's arrow from a programming font, Hangul from a coding
// font after it. The order matters: the Nanum fonts have an arrow, but
// Windows' rendering draws it as a dot at the log's size.
QStringList monospace_families()
{
    QStringList families = installed_of({"Consolas", "DejaVu Sans Mono", "NanumGothicCoding", "Noto Sans Mono CJK KR"});
    if (families.isEmpty()) {
        families.append(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    }
    return with_fallbacks(families);
}

/// The window's font of `point_size` and `weight`, with its fallbacks.
QFont sans_font(int point_size, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setFamilies(sans_families());
    font.setPointSize(point_size);
    font.setWeight(weight);
    return font;
}

/// A button at least `chars` average characters wide for its text.
void set_width_in_chars(QPushButton* button, int chars)
{
    const QFontMetrics metrics(button->font());
    const int text_width = metrics.horizontalAdvance(button->text());
    const int wanted = width_in_chars(button->font(), chars);
    if (wanted > text_width) {
        button->setMinimumWidth(button->sizeHint().width() - text_width + wanted);
    }
}

QPushButton* make_button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Enter on a focused button presses it, as Space does.
    button->setAutoDefault(true);
    return button;
}

QLabel* make_label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

constexpr const char* kTagColours[] = {"#1a73e8", "#2e7d32", "#e65100", "#757575", "#d32f2f", "#c62828", "#4527a0"};
static_assert(std::size(kTagColours) == std::size(kAllLogTypes));

/// The text of a plan's lines: what a run would do, told apart from what
/// one did at a glance.
constexpr const char* kPlanColour = "#00838f";

using CounterTitle = std::string_view (*)() noexcept;
constexpr CounterTitle kCounterTitles[] = {messages::search_count_title, messages::success_count_title,
                                           messages::rename_count_title, messages::skip_count_title,
                                           messages::fail_count_title};
constexpr const char* kCounterNames[] = {"search_count", "success_count", "rename_count", "skip_count", "fail_count"};
static_assert(std::size(kCounterTitles) == kCounterCount && std::size(kCounterNames) == kCounterCount);

// The last folders and options of an accepted start, offered again at the
// next start-up.
constexpr const char* kSettingsInput = "folders/input";
constexpr const char* kSettingsOutput = "folders/output";
constexpr const char* kSettingsSkipIdentical = "options/skip_identical";
constexpr const char* kSettingsVerify = "options/verify";
constexpr const char* kSettingsSystemFolders = "options/scan_system_folders";

/// The registry on Windows, a file elsewhere; tests choose another format
/// through QSettings::setDefaultFormat.
QSettings settings()
{
    return QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("Pelmora"),
                     QStringLiteral("Pelmora"));
}

QMessageBox::Icon icon_of(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Error: return QMessageBox::Critical;
    case DialogKind::Warning: return QMessageBox::Warning;
    case DialogKind::Information: break;
    }
    return QMessageBox::Information;
}

/// Loads Qt's Korean texts (the buttons of message boxes, the folder
/// picker) from the program's own resources, so that the program alone,
/// copied anywhere, speaks Korean throughout.
void install_qt_translations(QApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ko"), QStringLiteral(":/translations"))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

/// The icon in the program's resources: the SVG where Qt draws SVG, the
/// PNG sizes rendered from it where it does not (Windows).
QIcon bundled_icon()
{
    QIcon icon;
    const QDir resources(QStringLiteral(":/icons"));
    for (const QString& name : resources.entryList(QDir::Files)) {
        icon.addFile(resources.filePath(name));
    }
    return icon;
}

} // namespace

void prepare_application(QApplication& app)
{
    init_icon_resource();
    // The application's name stays the executable's: the desktop entry's
    // StartupWMClass is built from it. Settings name their place themselves.
    QGuiApplication::setDesktopFileName(QLatin1String(kAppId));
    // The interface is Korean whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    init_translations_resource();
    install_qt_translations(app);
    QApplication::setWindowIcon(QIcon::fromTheme(QLatin1String(kAppId), bundled_icon()));

    const bool has_vista = QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive);
    QApplication::setStyle(
        QStyleFactory::create(has_vista ? QStringLiteral("windowsvista") : QStringLiteral("Fusion")));
    QFont default_font = QApplication::font();
    default_font.setFamilies(sans_families());
    QApplication::setFont(default_font);
}

AppGUI::AppGUI(QWidget* parent, std::function<WindowPresenter::Clock::time_point()> clock)
    : QMainWindow(parent), channel_(std::make_shared<TaskEventChannel>()),
      controller_(std::make_unique<CopyController>(channel_)),
      presenter_(path_from_qstring(QDir::homePath()), platform::run_records_folder(), std::move(clock))
{
    init_icon_resource();
    setWindowTitle(qtext(APP_TITLE));
    create_widgets();
    create_shortcuts();
    restore_folders();
    size_to_screen(screen());
    render();

    pump_timer_.setSingleShot(true);
    connect(&pump_timer_, &QTimer::timeout, this, &AppGUI::pump_events);
    pump_timer_.start(kPumpIntervalMs);
    close_deadline_.setSingleShot(true);
    connect(&close_deadline_, &QTimer::timeout, this, &AppGUI::close_now);
    // Destroyed from outside, the window cannot ask: the run is cancelled
    // and awaited as after a "yes", then the program ends.
    watch_native_destruction(this, [this] {
        if (presenter_.state().running) {
            wind_down_and_close();
        } else {
            close_now();
        }
    });
}

AppGUI::~AppGUI() = default;

void AppGUI::create_widgets()
{
    auto* main_container = new QWidget(this);
    main_container->setObjectName(QStringLiteral("main_container"));
    auto* sections = new QVBoxLayout(main_container);
    sections->setContentsMargins(10, 10, 10, 5);
    sections->setSpacing(10);
    sections->addWidget(create_path_frame());
    sections->addWidget(create_control_frame());
    sections->addWidget(create_progress_frame());
    sections->addWidget(create_stats_frame());
    sections->addWidget(create_log_frame(), 1);
    setCentralWidget(main_container);

    status_bar = make_label(QString(), font(), this);
    status_bar->setObjectName(QStringLiteral("status_bar"));
    status_bar->setContentsMargins(5, 2, 5, 2);
    statusBar()->addWidget(status_bar, 1);
    statusBar()->setSizeGripEnabled(true);

    setTabOrder(entry_input, btn_browse_input);
    setTabOrder(btn_browse_input, entry_output);
    setTabOrder(entry_output, btn_browse_output);
    setTabOrder(btn_browse_output, btn_start);
    setTabOrder(btn_start, chk_skip_identical);
    setTabOrder(chk_skip_identical, chk_verify);
    setTabOrder(chk_verify, chk_system_folders);
    setTabOrder(chk_system_folders, btn_cancel);
    setTabOrder(btn_cancel, btn_open_output);
    setTabOrder(btn_open_output, chk_failures_only);
    setTabOrder(chk_failures_only, btn_plan);
    setTabOrder(btn_plan, btn_undo);
    setTabOrder(btn_undo, btn_save_log);
    setTabOrder(btn_save_log, log_text);

    connect(btn_browse_input, &QPushButton::clicked, this, &AppGUI::browse_input);
    connect(btn_browse_output, &QPushButton::clicked, this, &AppGUI::browse_output);
    connect(btn_start, &QPushButton::clicked, this, &AppGUI::start_copy);
    connect(btn_cancel, &QPushButton::clicked, this, &AppGUI::cancel_copy);
    connect(btn_open_output, &QPushButton::clicked, this, &AppGUI::open_output_folder);
    // Enter in either field starts, as the start button would.
    connect(entry_input, &QLineEdit::returnPressed, this, &AppGUI::start_copy);
    connect(entry_output, &QLineEdit::returnPressed, this, &AppGUI::start_copy);
}

QGroupBox* AppGUI::create_path_frame()
{
    const QFont bold = sans_font(9, QFont::Bold);
    auto* path_frame = new QGroupBox(qtext(messages::folders_frame_title()), this);
    path_frame->setObjectName(QStringLiteral("path_frame"));
    auto* grid = new QGridLayout(path_frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);

    entry_input = new PathField(50, path_frame);
    entry_input->setObjectName(QStringLiteral("entry_input"));
    btn_browse_input = make_button(qtext(messages::browse_button()), "btn_browse_input", path_frame);
    entry_output = new PathField(50, path_frame);
    entry_output->setObjectName(QStringLiteral("entry_output"));
    btn_browse_output = make_button(qtext(messages::browse_button()), "btn_browse_output", path_frame);
    // The two buttons read the same: a screen reader tells them apart.
    btn_browse_input->setAccessibleName(qtext(messages::browse_input_name()));
    btn_browse_output->setAccessibleName(qtext(messages::browse_output_name()));

    auto* lbl_input = make_label(qtext(messages::input_label()), bold, path_frame);
    lbl_input->setObjectName(QStringLiteral("lbl_input"));
    lbl_input->setBuddy(entry_input);
    auto* lbl_output = make_label(qtext(messages::output_label()), bold, path_frame);
    lbl_output->setObjectName(QStringLiteral("lbl_output"));
    lbl_output->setBuddy(entry_output);

    grid->addWidget(lbl_input, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(entry_input, 0, 1);
    grid->addWidget(btn_browse_input, 0, 2);
    grid->addWidget(lbl_output, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(entry_output, 1, 1);
    grid->addWidget(btn_browse_output, 1, 2);
    return path_frame;
}

QWidget* AppGUI::create_control_frame()
{
    auto* control_frame = new QWidget(this);
    control_frame->setObjectName(QStringLiteral("control_frame"));
    auto* row = new QHBoxLayout(control_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    btn_start = make_button(qtext(messages::start_copy()), "btn_start", control_frame);
    btn_cancel = make_button(qtext(messages::cancel_copy()), "btn_cancel", control_frame);
    btn_open_output = make_button(qtext(messages::open_output_folder()), "btn_open_output", control_frame);
    for (QPushButton* button : {btn_start, btn_cancel, btn_open_output}) {
        set_width_in_chars(button, 15);
    }
    // The option sits beside the button it changes; the start button keeps
    // the left edge.
    chk_skip_identical = new QCheckBox(qtext(messages::skip_identical_option()), control_frame);
    chk_skip_identical->setObjectName(QStringLiteral("chk_skip_identical"));
    chk_skip_identical->setToolTip(qtext(messages::skip_identical_hint()));
    chk_verify = new QCheckBox(qtext(messages::verify_option()), control_frame);
    chk_verify->setObjectName(QStringLiteral("chk_verify"));
    chk_verify->setToolTip(qtext(messages::verify_hint()));
    chk_system_folders = new QCheckBox(qtext(messages::system_folders_option()), control_frame);
    chk_system_folders->setObjectName(QStringLiteral("chk_system_folders"));
    chk_system_folders->setToolTip(qtext(messages::system_folders_hint()));
    // One above the other: side by side they would widen the window's
    // smallest size.
    auto* options = new QVBoxLayout;
    options->setSpacing(0);
    options->addWidget(chk_skip_identical);
    options->addWidget(chk_verify);
    options->addWidget(chk_system_folders);
    row->addWidget(btn_start);
    row->addLayout(options);
    row->addWidget(btn_cancel);
    row->addStretch(1);
    row->addWidget(btn_open_output);
    return control_frame;
}

QGroupBox* AppGUI::create_progress_frame()
{
    const QFont bold = sans_font(9, QFont::Bold);
    auto* progress_frame = new QGroupBox(qtext(messages::progress_frame_title()), this);
    progress_frame->setObjectName(QStringLiteral("progress_frame"));
    auto* grid = new QGridLayout(progress_frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);
    grid->setColumnStretch(0, 1);

    progress_bar = new QProgressBar(progress_frame);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setRange(0, kProgressSteps);
    progress_bar->setTextVisible(false);
    lbl_percent = make_label(QString(), bold, progress_frame);
    lbl_percent->setObjectName(QStringLiteral("lbl_percent"));
    lbl_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbl_percent->setMinimumWidth(width_in_chars(bold, 8));
    auto* lbl_current_title = make_label(qtext(messages::current_file_label()), bold, progress_frame);
    lbl_current_title->setObjectName(QStringLiteral("lbl_current_title"));
    lbl_current_val = new ElidedLabel(progress_frame);
    lbl_current_val->setObjectName(QStringLiteral("lbl_current_val"));
    lbl_current_val->setFont(sans_font(9));

    grid->addWidget(progress_bar, 0, 0);
    grid->addWidget(lbl_percent, 0, 1);
    grid->addWidget(lbl_current_title, 1, 0, 1, 2);
    grid->addWidget(lbl_current_val, 2, 0, 1, 2);
    return progress_frame;
}

QWidget* AppGUI::create_stats_frame()
{
    const QFont title_font = sans_font(9);
    const QFont value_font = sans_font(12, QFont::Bold);
    auto* stats_frame = new QWidget(this);
    stats_frame->setObjectName(QStringLiteral("stats_frame"));
    auto* row = new QHBoxLayout(stats_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        auto* box = new QFrame(stats_frame);
        box->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(5, 5, 5, 5);
        column->setSpacing(2);
        QLabel* title = make_label(QLatin1String(""), title_font, box);
        title->setText(qtext(kCounterTitles[i]()));
        title->setAlignment(Qt::AlignCenter);
        QLabel* value = make_label(QString(), value_font, box);
        value->setObjectName(QLatin1String(kCounterNames[i]));
        // A screen reader reads the number with what it counts.
        value->setAccessibleName(title->text());
        box->setAccessibleName(title->text());
        value->setAlignment(Qt::AlignCenter);
        QPalette palette = value->palette();
        palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#1a73e8")));
        value->setPalette(palette);
        column->addWidget(title);
        column->addWidget(value);
        row->addWidget(box, 1);
        counter_labels_[i] = value;
    }
    return stats_frame;
}

namespace {

/// A tool button that shows its text alone.
QToolButton* text_tool_button(QWidget* parent, const QString& name, const QString& text, const QString& tip = {})
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setToolTip(tip);
    return button;
}

} // namespace

/// The row above the log: the view's own tools, and the plan and the undo,
/// which fill the log and are about the run it shows; in a row as low as
/// the check box, so that they cost the window neither width nor height.
QHBoxLayout* AppGUI::create_log_tools(QGroupBox* log_frame)
{
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    chk_failures_only = new QCheckBox(qtext(messages::failures_only()), log_frame);
    chk_failures_only->setObjectName(QStringLiteral("chk_failures_only"));
    btn_plan = text_tool_button(log_frame, QStringLiteral("btn_plan"), qtext(messages::plan_button()),
                                qtext(messages::plan_hint()));
    btn_undo = text_tool_button(log_frame, QStringLiteral("btn_undo"), qtext(messages::undo_last_run()),
                                qtext(messages::undo_hint()));
    btn_save_log = text_tool_button(log_frame, QStringLiteral("btn_save_log"), qtext(messages::save_log()));
    tools->addWidget(chk_failures_only);
    tools->addStretch(1);
    tools->addWidget(btn_plan);
    tools->addWidget(btn_undo);
    tools->addWidget(btn_save_log);
    connect(chk_failures_only, &QCheckBox::toggled, this, &AppGUI::show_failures_only);
    connect(btn_save_log, &QToolButton::clicked, this, &AppGUI::save_log);
    connect(btn_plan, &QToolButton::clicked, this, &AppGUI::start_plan);
    connect(btn_undo, &QToolButton::clicked, this, &AppGUI::undo_last_run);
    return tools;
}

QGroupBox* AppGUI::create_log_frame()
{
    auto* log_frame = new QGroupBox(qtext(messages::log_frame_title()), this);
    log_frame->setObjectName(QStringLiteral("log_frame"));
    auto* layout = new QVBoxLayout(log_frame);
    layout->setContentsMargins(5, 0, 5, 5);
    layout->setSpacing(2);
    layout->addLayout(create_log_tools(log_frame));
    log_text = new LinesHighTextView(8, log_frame);
    log_text->setObjectName(QStringLiteral("log_text"));
    QFont log_font;
    log_font.setFamilies(monospace_families());
    log_font.setPointSize(9);
    log_text->setFont(log_font);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setReadOnly(true);
    // Read back with the keyboard as well: Ctrl+Home, Page Up, Ctrl+C.
    log_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_text->setUndoRedoEnabled(false);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_text->setToolTip(qtext(messages::log_hint()));
    // A double click on a line of a file shows its folder.
    log_text->viewport()->installEventFilter(this);
    layout->addWidget(log_text, 1);
    for (std::size_t i = 0; i < log_tags_.size(); ++i) {
        log_tags_[i].setForeground(QColor(QLatin1String(kTagColours[i])));
        log_prefixes_[i] = QLatin1Char('[') + qtext(label(kAllLogTypes[i])) + QStringLiteral("] ");
    }
    plan_format_.setForeground(QColor(QLatin1String(kPlanColour)));
    log_cursor_ = QTextCursor(log_text->document());
    return log_frame;
}

void AppGUI::create_shortcuts()
{
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, this, &AppGUI::cancel_copy);
    // Not QKeySequence::Quit: Windows has none (Alt+F4 closes there), and
    // Ctrl+Q is promised on every system.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
}

void AppGUI::size_to_screen(const QScreen* screen)
{
    // Nothing may be cut at the smallest size: where the fonts need more
    // room than 600 × 450, the minimum grows.
    const QSize minimum = QSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT).expandedTo(minimumSizeHint());
    setMinimumSize(minimum);
    QSize first(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
    if (screen != nullptr) {
        // Room for a usual frame and title bar, so that the whole window fits.
        const QSize room = screen->availableSize() - QSize(16, 48);
        first = first.boundedTo(room);
    }
    resize(first.expandedTo(minimum));
}

void AppGUI::browse_input()
{
    browse(entry_input, qtext(messages::browse_input_title()));
}

void AppGUI::browse_output()
{
    browse(entry_output, qtext(messages::browse_output_title()));
}

void AppGUI::browse(QLineEdit* entry, const QString& title)
{
    const std::filesystem::path start = picker_start_folder(entry->text().toStdString());
    auto* picker = new QFileDialog(this, title, start.empty() ? QString() : to_qstring(start));
    picker->setObjectName(QStringLiteral("folder_picker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    connect(picker, &QFileDialog::fileSelected, entry, [entry](const QString& chosen) {
        if (!chosen.isEmpty()) {
            entry->setText(QDir::toNativeSeparators(chosen));
        }
    });
    picker->open();
}

RunOptions AppGUI::run_options()
{
    return RunOptions{.skip_identical = chk_skip_identical->isChecked(),
                      .verify = chk_verify->isChecked(),
                      .scan_system_folders = chk_system_folders->isChecked()};
}

void AppGUI::start_copy()
{
    start(false);
}

void AppGUI::start_plan()
{
    start(true);
}

void AppGUI::start(bool plan)
{
    const std::string input = entry_input->text().toStdString();
    const std::string output = entry_output->text().toStdString();
    // A plan's run, which its summary offers to start, is asked for as the
    // start button asks for one.
    std::optional<Notice> refused = plan ? presenter_.start_plan(*controller_, input, output, run_options())
                                         : presenter_.start_copy(*controller_, input, output, run_options());
    if (refused) {
        show_notice(*refused);
        return;
    }
    after_start();
}

void AppGUI::after_start()
{
    if (std::optional<FieldTexts> used = presenter_.take_field_texts()) {
        entry_input->setText(qtext(used->input));
        entry_output->setText(qtext(used->output));
    }
    if (presenter_.state().running) {
        remember_folders();
    }
    render();
    if (presenter_.state().running) {
        // Escape cancels too; the focus is where the next wish is.
        btn_cancel->setFocus(Qt::OtherFocusReason);
    }
}

void AppGUI::cancel_copy()
{
    presenter_.cancel_copy();
    render();
}

void AppGUI::open_output_folder()
{
    const FolderRequest request = output_folder_request(entry_output->text().toStdString());
    if (request.notice) {
        show_notice(*request.notice);
        return;
    }
    open_on_desktop(open_directory, request.folder, output_folder_not_opened);
}

void AppGUI::show_failures_only(bool on)
{
    presenter_.log().set_failures_only(on);
    render_log();
    // The lines shown now start at the top of the view's new content.
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void AppGUI::save_log()
{
    auto* picker = new QFileDialog(this, qtext(messages::save_log_title()));
    picker->setObjectName(QStringLiteral("log_picker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setAcceptMode(QFileDialog::AcceptSave);
    picker->setFileMode(QFileDialog::AnyFile);
    picker->setNameFilter(qtext(messages::log_file_filter()));
    picker->setDefaultSuffix(QStringLiteral("txt"));
    const std::filesystem::path start = picker_start_folder(entry_output->text().toStdString());
    if (!start.empty()) {
        picker->setDirectory(to_qstring(start));
    }
    picker->selectFile(QStringLiteral("pelmora-log.txt"));
    connect(picker, &QFileDialog::fileSelected, this, [this](const QString& chosen) {
        if (chosen.isEmpty()) {
            return;
        }
        if (std::optional<Notice> failed = presenter_.log().save(path_from_qstring(chosen))) {
            show_notice(*failed);
        }
    });
    picker->open();
}

void AppGUI::open_folder_of_line(int row)
{
    if (row < 0) {
        return;
    }
    const FolderRequest request = line_folder_request(presenter_.log().shown_line(static_cast<std::size_t>(row)));
    if (request.notice) {
        show_notice(*request.notice);
        return;
    }
    if (!request.folder.empty()) {
        open_on_desktop(open_directory, request.folder, folder_not_opened);
    }
}

bool AppGUI::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == log_text->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* click = static_cast<QMouseEvent*>(event);
        open_folder_of_line(log_text->cursorForPosition(click->position().toPoint()).blockNumber());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void AppGUI::pump_events()
{
    // Everything waiting, at once: of the progress and statistics events
    // only the last of a pass would be drawn.
    std::vector<TaskEvent> items = without_replaced_snapshots(channel_->take_all());
    bool changed = !items.empty();
    for (TaskEvent& item : items) {
        try {
            presenter_.handle_event(std::move(item));
            if (std::optional<QuestionBox> question = presenter_.take_question()) {
                render();
                ask_run_question(*question);
            }
            if (std::optional<Notice> summary = presenter_.take_summary()) {
                if (question_box_) {
                    question_box_->close(); // the run has ended without its answer
                }
                render();
                btn_start->setFocus(Qt::OtherFocusReason);
                if (!closing_after_run_) {
                    present_summary(*summary);
                }
            }
        } catch (...) {
            // The item that failed is lost; the ones behind it are shown.
        }
    }
    if (presenter_.undo().poll()) {
        changed = true;
        show_undo_progress();
    }
    // A pass that took nothing leaves the window as it is: an idle window
    // costs no redraw.
    if (changed) {
        render();
    }
    if (closing_after_run_ && !presenter_.state().running) {
        close_now();
        return;
    }
    pump_timer_.start(kPumpIntervalMs);
}

void AppGUI::render()
{
    const WindowState state = presenter_.state();
    const WindowState* drawn = drawn_ ? &*drawn_ : nullptr;
    const auto differs = [drawn, &state](auto WindowState::*field) {
        return drawn == nullptr || state.*field != drawn->*field;
    };
    if (differs(&WindowState::window_title)) {
        setWindowTitle(qtext(state.window_title));
    }
    if (differs(&WindowState::status_text)) {
        status_bar->setText(qtext(state.status_text));
    }
    if (differs(&WindowState::percent_text)) {
        lbl_percent->setText(qtext(state.percent_text));
    }
    if (differs(&WindowState::current_file)) {
        lbl_current_val->set_full_text(qtext(state.current_file));
    }
    if (differs(&WindowState::scanning) || differs(&WindowState::progress)) {
        if (state.scanning) {
            progress_bar->setRange(0, 0); // busy: the count is not known yet
        } else {
            // QProgressBar::setValue paints the bar at once, apart from the
            // pass's other changes; with its updates held it is painted with
            // them.
            progress_bar->setUpdatesEnabled(false);
            progress_bar->setRange(0, kProgressSteps);
            progress_bar->setValue(state.progress);
            progress_bar->setUpdatesEnabled(true);
        }
    }
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        if (drawn == nullptr || state.counters[i] != drawn->counters[i]) {
            counter_labels_[i]->setText(QString::number(state.counters[i]));
        }
    }
    const bool idle = state.inputs_enabled();
    if (drawn == nullptr || idle != drawn->inputs_enabled()) {
        for (QWidget* input :
             std::initializer_list<QWidget*>{btn_start, btn_plan, chk_skip_identical, chk_verify, chk_system_folders,
                                             btn_browse_input, btn_browse_output, entry_input, entry_output}) {
            input->setEnabled(idle);
        }
    }
    btn_cancel->setEnabled(state.cancel_enabled());
    btn_undo->setEnabled(state.undo_enabled());
    drawn_ = state;
    render_log();
}

void AppGUI::render_log()
{
    if (presenter_.log().take_cleared()) {
        log_text->clear();
    }
    const RowRange rows = presenter_.log().take_new_rows();
    if (rows.first == rows.last) {
        return;
    }
    // New lines are followed only by a view that shows the end: a user who
    // scrolled up to read stays where they are. The scroll bar counts lines;
    // the empty line after the last break does not count as reading back.
    QScrollBar* scrollbar = log_text->verticalScrollBar();
    const bool follow = scrollbar->value() >= scrollbar->maximum() - 1;
    log_cursor_.beginEditBlock();
    log_cursor_.movePosition(QTextCursor::End);
    QString text;
    for (std::size_t row = rows.first; row < rows.last; ++row) {
        const LogLine& line = *presenter_.log().shown_line(row);
        if (!line.summary) {
            const auto kind = static_cast<std::size_t>(line.type);
            log_cursor_.insertText(log_prefixes_[kind], log_tags_[kind]);
        }
        text = qtext(line.text);
        text += QLatin1Char('\n');
        log_cursor_.insertText(text, line.plan ? plan_format_ : plain_format_);
    }
    log_cursor_.endEditBlock();
    if (follow) {
        scrollbar->setValue(scrollbar->maximum());
    }
}

QMessageBox* AppGUI::notice_box(const Notice& notice, QMessageBox::StandardButtons buttons)
{
    auto* box = new QMessageBox(icon_of(notice.kind), qtext(notice.title), qtext(notice.text), buttons, this);
    box->setObjectName(QStringLiteral("notice"));
    // Names from the file system are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

QMessageBox* AppGUI::show_notice(const Notice& notice)
{
    QMessageBox* box = notice_box(notice, QMessageBox::Ok);
    box->open();
    return box;
}

bool AppGUI::user_is_away() const
{
    // Behind others: no window of this program is the active one. A window
    // never shown (a test's, a benchmark's) has nobody to wait for.
    return isVisible() && (isMinimized() || QApplication::activeWindow() == nullptr);
}

void AppGUI::present_summary(const Notice& summary)
{
    if (user_is_away()) {
        pending_summary_ = summary;
        QApplication::alert(this);
        return;
    }
    show_summary(summary);
}

void AppGUI::show_summary(const Notice& summary)
{
    pending_summary_.reset();
    if (summary.offers_copy) {
        show_plan_summary(summary);
        return;
    }
    QMessageBox* box = show_notice(summary);
    QPushButton* open = box->addButton(qtext(messages::open_output_folder()), QMessageBox::ActionRole);
    open->setObjectName(QStringLiteral("btn_summary_open_output"));
    box->setDefaultButton(QMessageBox::Ok);
    connect(open, &QPushButton::clicked, this, &AppGUI::open_output_folder);
    if (!summary.record.empty()) {
        QPushButton* record = box->addButton(qtext(messages::open_record()), QMessageBox::ActionRole);
        record->setObjectName(QStringLiteral("btn_summary_open_record"));
        connect(record, &QPushButton::clicked, this, [this, file = summary.record] { open_record(file); });
    }
}

void AppGUI::open_record(const std::filesystem::path& record)
{
    if (std::optional<Notice> gone = record_request(record)) {
        show_notice(*gone);
        return;
    }
    open_on_desktop(open_file, record, record_not_opened);
}

void AppGUI::open_on_desktop(DesktopOpener open, const std::filesystem::path& target, NotOpened not_opened)
{
    // The opener may fail after the window has gone: it is told only while
    // the window lives.
    const QPointer<AppGUI> window(this);
    const auto failed = [window, target, not_opened](const std::string& reason) {
        if (window) {
            window->show_notice(not_opened(target, reason));
        }
    };
    if (!open(target, failed)) {
        show_notice(not_opened(target, {}));
    }
}

void AppGUI::undo_last_run()
{
    presenter_.undo().request();
    render();
}

void AppGUI::show_undo_progress()
{
    if (std::optional<YesNoQuestion> question = presenter_.undo().take_question()) {
        ask_before_undo(*question);
    }
    if (std::optional<Notice> notice = presenter_.undo().take_notice()) {
        show_notice(*notice);
    }
}

QMessageBox* AppGUI::ask_yes_no(const QString& title, const QString& text, const QString& name)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    // What the question is about is never done by a stray Enter.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void AppGUI::ask_before_undo(const YesNoQuestion& question)
{
    QMessageBox* box = ask_yes_no(qtext(question.title), qtext(question.text), QStringLiteral("undo_question"));
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        presenter_.undo().answer(answer == QMessageBox::Yes);
        render();
    });
}

void AppGUI::show_plan_summary(const Notice& summary)
{
    // Its buttons are added before it opens: a box opened without any gets
    // an OK button of its own.
    QMessageBox* box = notice_box(summary, QMessageBox::NoButton);
    QPushButton* start = box->addButton(qtext(messages::start_copy()), QMessageBox::AcceptRole);
    start->setObjectName(QStringLiteral("btn_summary_start_copy"));
    QPushButton* close = box->addButton(qtext(messages::close_button()), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("btn_summary_close"));
    // Closing is what Escape and Enter do: a run starts only when asked for.
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    connect(start, &QPushButton::clicked, this, [this] {
        if (auto refused = presenter_.start_planned_run(*controller_)) {
            show_notice(*refused);
            return;
        }
        after_start();
    });
    box->open();
}

void AppGUI::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    const bool back = event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange;
    if (back && pending_summary_ && !user_is_away()) {
        const Notice summary = *pending_summary_;
        show_summary(summary);
    }
}

void AppGUI::closeEvent(QCloseEvent* event)
{
    if (close_allowed_ || !presenter_.state().running) {
        event->accept();
        return;
    }
    event->ignore();
    if (closing_after_run_) {
        // Asked again while the run winds down: the user does not want to wait.
        close_now();
        return;
    }
    if (presenter_.question_open()) {
        // Nothing is written before the answer: there is nothing to ask.
        answer_run_question(Answer::Cancel);
        wind_down_and_close();
        return;
    }
    ask_before_closing();
}

void AppGUI::ask_run_question(const QuestionBox& question)
{
    const bool space = question.kind == QuestionKind::SpaceShort;
    auto* box = new QMessageBox(space ? QMessageBox::Warning : QMessageBox::Question, qtext(question.title),
                                qtext(question.text), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("run_question"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qtext(question.detail));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    if (space) {
        yes = box->addButton(qtext(messages::go_on()), QMessageBox::AcceptRole);
        yes->setObjectName(QStringLiteral("btn_question_go_on"));
        QPushButton* stop = box->addButton(qtext(messages::stop()), QMessageBox::RejectRole);
        stop->setObjectName(QStringLiteral("btn_question_stop"));
        box->setDefaultButton(stop);
        box->setEscapeButton(stop);
    } else {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        yes = box->button(QMessageBox::Yes);
        no = box->button(QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::Cancel);
    }
    connect(box, &QMessageBox::finished, this, [this, box, yes, no](int) {
        // Closed any other way (Escape, the box's own close) is a cancel.
        const QAbstractButton* clicked = box->clickedButton();
        Answer answer = Answer::Cancel;
        if (clicked != nullptr && clicked == yes) {
            answer = Answer::Yes;
        } else if (clicked != nullptr && clicked == no) {
            answer = Answer::No;
        }
        answer_run_question(answer);
    });
    question_box_ = box;
    box->open();
}

void AppGUI::answer_run_question(Answer answer)
{
    if (QMessageBox* box = question_box_.data()) {
        question_box_.clear();
        if (box->isVisible()) {
            box->close();
        }
    }
    presenter_.answer_question(answer);
    render();
}

void AppGUI::ask_before_closing()
{
    if (close_question_open_) {
        return;
    }
    close_question_open_ = true;
    QMessageBox* question = ask_yes_no(qtext(messages::close_question_title()), qtext(messages::close_question()),
                                       QStringLiteral("close_question"));
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        close_question_open_ = false;
        if (answer != QMessageBox::Yes) {
            return;
        }
        if (!presenter_.state().running) {
            close_now(); // the run ended while the question was open
            return;
        }
        wind_down_and_close();
    });
}

void AppGUI::wind_down_and_close()
{
    presenter_.cancel_copy();
    closing_after_run_ = true;
    close_deadline_.start(kCloseWaitMs);
    render();
}

void AppGUI::close_now()
{
    close_allowed_ = true;
    close_deadline_.stop();
    close();
}

void AppGUI::remember_folders() const
{
    QSettings store = settings();
    store.setValue(QLatin1String(kSettingsInput), entry_input->text().trimmed());
    store.setValue(QLatin1String(kSettingsOutput), entry_output->text().trimmed());
    store.setValue(QLatin1String(kSettingsSkipIdentical), chk_skip_identical->isChecked());
    store.setValue(QLatin1String(kSettingsVerify), chk_verify->isChecked());
    store.setValue(QLatin1String(kSettingsSystemFolders), chk_system_folders->isChecked());
}

void AppGUI::restore_folders()
{
    const QSettings store = settings();
    entry_input->setText(store.value(QLatin1String(kSettingsInput)).toString());
    entry_output->setText(store.value(QLatin1String(kSettingsOutput)).toString());
    chk_skip_identical->setChecked(store.value(QLatin1String(kSettingsSkipIdentical), false).toBool());
    chk_verify->setChecked(store.value(QLatin1String(kSettingsVerify), false).toBool());
    chk_system_folders->setChecked(store.value(QLatin1String(kSettingsSystemFolders), false).toBool());
}

int finish_after_event_loop(const AppGUI& gui, int exit_code)
{
    if (gui.is_running()) {
        std::fflush(nullptr);
        platform::exit_now(exit_code);
    }
    return exit_code;
}

} // namespace pelmora
