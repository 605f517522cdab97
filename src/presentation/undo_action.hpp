#pragma once
// `messages::undo_last_run`: the undo of the window's last run, looked into
// and carried out on a thread of its own, so that the window stays
// responsive however many files it moves and however slow their drive.
// Everything is asked and read on the GUI thread; only the look and the
// undo run beside it. No undo starts while a run goes: it would take files
// out of the folder the run writes into.

#include "notice.hpp"
#include "undo.hpp"

#include <cstddef>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

class UndoAction {
public:
    UndoAction() = default;
    /// Waits for a look or an undo under way: a half-done undo would be
    /// neither noted in its record nor told.
    ~UndoAction();
    UndoAction(const UndoAction&) = delete;
    UndoAction& operator=(const UndoAction&) = delete;
    UndoAction(UndoAction&&) = default;
    UndoAction& operator=(UndoAction&&) = default;

    /// The record of the run to undo, one that holds files the run
    /// created; empty: there is nothing to undo.
    void set_record(std::filesystem::path record);

    /// A run of the window starts: nothing is undone until it ends, and the
    /// status line no longer tells of the last undo.
    void run_started() noexcept;
    void run_ended() noexcept { running_ = false; }

    /// A record is there that no undo has been noted in, no run goes, and
    /// nothing is under way or waits for an answer.
    [[nodiscard]] bool available() const noexcept;
    /// A look or an undo is under way, or the question waits for its answer.
    [[nodiscard]] bool busy() const noexcept;
    /// A look or an undo is under way.
    [[nodiscard]] bool working() const noexcept { return plan_.valid() || undo_.valid(); }

    /// Starts looking at what the undo would do (`plan_undo`).
    void request();
    /// The user's answer to the question: yes starts the undo, which looks
    /// at every file again.
    void answer(bool yes);
    /// Takes the end of a look or of an undo once it has come; true when it
    /// had.
    bool poll();

    /// The question that gives the counts, once, when the look found files
    /// to move.
    std::optional<YesNoQuestion> take_question();
    /// What the look came to when there is nothing to ask (undone before,
    /// no trash, the record unreadable), or what the undo did; once.
    std::optional<Notice> take_notice();
    /// What the status line says of the undo: `messages::status_undoing`
    /// while it looks or moves files, `messages::status_undone` after it
    /// moved what it could, until the next run starts; nothing otherwise
    /// (the run's own status shows, also while the question waits).
    [[nodiscard]] std::optional<std::string_view> status() const noexcept;

private:
    void take_plan();
    void take_result();
    /// The record could not be read or trusted, as `message` says: there is
    /// nothing to undo any more.
    void fail(const std::string& message);

    std::filesystem::path record_;
    bool undone_ = false; ///< the record notes an undo now
    bool asking_ = false;
    bool running_ = false; ///< a run of the window goes
    std::future<UndoPlan> plan_;
    std::future<UndoResult> undo_;
    std::optional<YesNoQuestion> question_;
    std::optional<Notice> notice_;
    bool shows_undone_ = false; ///< the status line says the undo moved what it could
};

/// The question before the undo, with its counts.
YesNoQuestion undo_question(const UndoPlan& plan);

/// What an undo did, as its notice says it: the files moved and those
/// kept, listed; a refusal lists the files no trash takes.
Notice undo_notice(const UndoResult& result, const std::filesystem::path& record);

/// The longest list of files a notice holds; the rest are counted.
inline constexpr std::size_t kUndoListedFiles = 20;

} // namespace pelmora
