// Starting without a display ends in one clear line, before Qt could abort.

#include "display_check.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace pelmora {
namespace {

/// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value clears the variable, while an empty string sets it to empty; the cases below
    // need both.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before the change, as setenv and unsetenv may invalidate the
        // pointer from getenv.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    ~ScopedEnv()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

struct DisplayCase {
    const char* platform;
    const char* display;
    const char* wayland_display;
    bool missing;
};

TEST(DisplayCheck, AsksForADisplayOnlyWhereQtWouldNeedOne)
{
    // With no platform named, either display will do; xcb counts only DISPLAY and wayland only
    // WAYLAND_DISPLAY, offscreen needs neither, and empty values count as unset.
    const DisplayCase cases[] = {
        {nullptr, nullptr, nullptr, true},      {nullptr, ":0", nullptr, false},
        {nullptr, nullptr, "wayland-0", false}, {"xcb", nullptr, "wayland-0", true},
        {"xcb", ":1", nullptr, false},          {"wayland", ":1", nullptr, true},
        {"offscreen", nullptr, nullptr, false}, {"", "", "", true},
    };
    for (const DisplayCase& c : cases) {
        // The three objects live for one round of the loop, so each case starts from the original
        // environment.
        const ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        const ScopedEnv display("DISPLAY", c.display);
        const ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
        EXPECT_EQ(missing_display_message().has_value(), c.missing)
            << (c.platform ? c.platform : "(unset)") << " " << (c.display ? c.display : "(unset)") << " "
            << (c.wayland_display ? c.wayland_display : "(unset)");
    }
}

TEST(DisplayCheck, TheProgramSaysWhatToDoInOneLine)
{
    // The variables are removed from a copy handed to the child, so the test's own environment
    // stays as it is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PELMORA_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForFinished(30'000));
    // An abort inside Qt would show up here as a crash exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    // Exactly one line break means that no further message, such as one from Qt, was printed.
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("xvfb-run"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("pelmora-cli"))) << said.toStdString();
}

} // namespace
} // namespace pelmora
