// Every character the window draws in its own texts has a glyph in the
// fonts it asks for. A font's list of families is what the window relies
// on: where a family lacks a character, the next one in the list draws it.
// What the system would find beyond that list differs from system to system
// (under Wine the log's arrow came out as a dot), so it does not count here.

#include "support/test_support.hpp"
#include "window_fixture.hpp"

#include <QAbstractButton>
#include <QGroupBox>
#include <QRawFont>
#include <QStringList>
#include <fmt/format.h>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

/// The first family in `font`'s list that is installed and has `character`;
/// empty when none has.
QString family_with(const QFont& font, char32_t character)
{
    for (const QString& family : font.families()) {
        QFont single(font);
        single.setFamilies({family});
        const QRawFont raw = QRawFont::fromFont(single);
        // An absent family comes back as whatever the system put in its place.
        if (raw.isValid() && raw.familyName().compare(family, Qt::CaseInsensitive) == 0 &&
            raw.supportsCharacter(character)) {
            return family;
        }
    }
    return {};
}

struct Drawn {
    QString where;
    QFont font;
    QString text;
};

/// Each character of `drawn` that no family of its font has, with where it
/// is drawn: empty when every one has a glyph.
std::vector<std::string> missing_glyphs(const std::vector<Drawn>& drawn)
{
    std::vector<std::string> missing;
    for (const Drawn& item : drawn) {
        for (const char32_t character : item.text.toUcs4()) {
            if (QChar::isSpace(character) || QChar::category(character) == QChar::Other_Control) {
                continue;
            }
            if (family_with(item.font, character).isEmpty()) {
                missing.push_back(fmt::format("U+{:04X} in {} ({})", static_cast<std::uint32_t>(character),
                                              item.where.toStdString(),
                                              item.font.families().join(QStringLiteral(", ")).toStdString()));
            }
        }
    }
    return missing;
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

TEST_F(WindowFontTest, EveryCharacterOfTheWindowsTextsHasAGlyphInItsFonts)
{
    // A run whose log has every kind of line: copies ("a → b"), a renamed
    // copy, and the end; then one line of each kind for the other labels.
    TempDir dir;
    write_file(dir / utf8_path("입력/가/사진.jpg"), "1");
    write_file(dir / utf8_path("입력/나/사진.jpg"), "22");
    gui->show();
    start(utf8_text(dir / utf8_path("입력")), utf8_text(dir / utf8_path("출력")));
    ASSERT_TRUE(run_until([&] { return open_notice() != nullptr; }));
    for (const LogType type : ALL_LOG_TYPES) {
        gui->channel().put(LogMessage{type, "한글"});
    }
    gui->pump_events();
    ASSERT_TRUE(log_view()->toPlainText().contains(QChar(0x2192)));

    std::vector<Drawn> drawn = texts_of(gui.get());
    const std::vector<Drawn> summary = texts_of(open_notice());
    drawn.insert(drawn.end(), summary.begin(), summary.end());
    // A long file name gives way in the middle to an ellipsis.
    drawn.push_back({"lbl_current_val", find<QLabel>("lbl_current_val")->font(), QStringLiteral("\u2026")});

    EXPECT_EQ(missing_glyphs(drawn), std::vector<std::string>{});
}

} // namespace
} // namespace pelmora::testing
