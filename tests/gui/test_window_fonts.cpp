// Every character the window draws in its own texts is drawn whole by the
// font Qt resolves for it: it has a glyph there (no box), and the glyph's
// ink spans its outline. On Windows the Nanum fonts' arrow, the log's "→",
// came out as a dot 2 px wide, by Windows' own rendering (GDI, seen under
// Wine) as by Qt's offscreen one there. ctest runs the test on the windows
// platform too ("WindowFonts.OnTheWindowsPlatform").

#include "test_support.hpp"
#include "window_fixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGlyphRun>
#include <QGroupBox>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>
#include <fmt/format.h>

#include <set>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

/// Why `character` does not come out whole in `font`, as Qt lays it out
/// and the platform renders it; empty when it does.
std::string flaw_of(const QFont& font, char32_t character)
{
    QTextLayout layout(QString::fromUcs4(&character, 1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) {
                return fmt::format("no glyph in {}", raw.familyName().toStdString());
            }
            const QImage ink =
                raw.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing).convertToFormat(QImage::Format_Alpha8);
            int left = ink.width();
            int right = -1;
            for (int y = 0; y < ink.height(); ++y) {
                const uchar* line = ink.constScanLine(y);
                for (int x = 0; x < ink.width(); ++x) {
                    if (line[x] >= 0x40) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            const double outline = raw.pathForGlyph(glyph).boundingRect().width();
            // A pixel of grace for thin strokes that rendering rounds away.
            if (right - left + 2 < outline / 2) {
                return fmt::format("drawn {} px wide of its {:.1f} px outline in {}", std::max(right - left + 1, 0),
                                   outline, raw.familyName().toStdString());
            }
        }
    }
    return {};
}

struct Drawn {
    QString where;
    QFont font;
    QString text;
};

/// Each character of `drawn` that does not come out whole, with where it
/// is drawn and why: empty when every one does.
std::vector<std::string> flawed_characters(const std::vector<Drawn>& drawn)
{
    std::vector<std::string> flawed;
    std::set<std::pair<QString, char32_t>> seen;
    for (const Drawn& item : drawn) {
        for (const char32_t character : item.text.toUcs4()) {
            if (QChar::isSpace(character) || QChar::category(character) == QChar::Other_Control ||
                !seen.emplace(item.font.key(), character).second) {
                continue;
            }
            if (const std::string flaw = flaw_of(item.font, character); !flaw.empty()) {
                flawed.push_back(fmt::format("U+{:04X} in {}: {}", static_cast<std::uint32_t>(character),
                                             item.where.toStdString(), flaw));
            }
        }
    }
    return flawed;
}

/// The texts of `root` and of every widget in it, each with its font.
std::vector<Drawn> texts_of(const QWidget* root)
{
    std::vector<Drawn> drawn;
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>()) {
        widgets.append(child);
    }
    for (const QWidget* widget : widgets) {
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                            : widget->objectName();
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
        } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
            text = group->title();
        } else if (const auto* view = qobject_cast<const QPlainTextEdit*>(widget)) {
            text = view->toPlainText();
        }
        drawn.push_back({name, widget->font(), text + widget->toolTip()});
    }
    return drawn;
}

class WindowFontTest : public WindowTest {};

TEST_F(WindowFontTest, EveryCharacterOfTheWindowsTextsIsDrawnWhole)
{
    // A run whose log has every kind of line: copies ("a → b"), a renamed
    // copy, and the end; then one line of each kind for the other labels.
    TempDir dir;
    write_file(dir / utf8_path("입력/가/사진.jpg"), "1");
    write_file(dir / utf8_path("입력/나/사진.jpg"), "22");
    gui->show();
    // The summary waits while no window of the program is active, and a
    // window shown under Wine without a window manager is never activated.
    QApplication::setActiveWindow(gui.get());
    start(utf8_text(dir / utf8_path("입력")), utf8_text(dir / utf8_path("출력")));
    ASSERT_TRUE(run_until([&] { return open_notice() != nullptr; }));
    for (const LogType type : kAllLogTypes) {
        gui->channel().put(LogMessage{type, "한글"});
    }
    gui->pump_events();
    ASSERT_TRUE(log_view()->toPlainText().contains(QChar(0x2192)));

    std::vector<Drawn> drawn = texts_of(gui.get());
    const std::vector<Drawn> summary = texts_of(open_notice());
    drawn.insert(drawn.end(), summary.begin(), summary.end());
    // A long file name gives way in the middle to an ellipsis.
    drawn.push_back({"lbl_current_val", find<QLabel>("lbl_current_val")->font(), QStringLiteral("\u2026")});

    EXPECT_EQ(flawed_characters(drawn), std::vector<std::string>{});
}

} // namespace
} // namespace pelmora::testing
