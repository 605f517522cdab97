#pragma once
// The modal dialogs the window opens. Behind an interface so that tests can
// answer them without a modal loop.

#include "summary.hpp"

#include <QString>

#include <optional>

class QWidget;

namespace pelmora {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// A folder picker given only its title; nothing when the user cancels.
    virtual std::optional<QString> choose_directory(QWidget* parent, const QString& title) = 0;

    /// A message box of the given kind with a single button; returns once closed.
    virtual void show_message(QWidget* parent, DialogKind kind, const QString& title, const QString& text) = 0;
};

/// The platform's own folder picker and message boxes.
class QtDialogs final : public Dialogs {
public:
    std::optional<QString> choose_directory(QWidget* parent, const QString& title) override;
    void show_message(QWidget* parent, DialogKind kind, const QString& title, const QString& text) override;
};

} // namespace pelmora
