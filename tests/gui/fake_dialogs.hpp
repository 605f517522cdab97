#pragma once
// Dialogs that answer at once and remember what they were asked, so that no
// test or scripted run ever waits on a modal loop.

#include "dialogs.hpp"

#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace pelmora::testing {

struct ShownMessage {
    DialogKind kind;
    QString title;
    QString text;

    friend bool operator==(const ShownMessage&, const ShownMessage&) = default;
};

class FakeDialogs final : public Dialogs {
public:
    std::optional<QString> choose_directory(QWidget* /*parent*/, const QString& title) override
    {
        picker_titles.push_back(title);
        if (picker_answers.empty()) {
            return std::nullopt;
        }
        QString answer = std::move(picker_answers.front());
        picker_answers.pop_front();
        if (answer.isEmpty()) {
            return std::nullopt;
        }
        return answer;
    }

    void show_message(QWidget* /*parent*/, DialogKind kind, const QString& title, const QString& text) override
    {
        messages.push_back({kind, title, text});
    }

    /// What the picker answers next, in order; an empty text means "cancelled".
    std::deque<QString> picker_answers;
    std::vector<QString> picker_titles;
    std::vector<ShownMessage> messages;
};

} // namespace pelmora::testing
