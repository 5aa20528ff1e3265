/*
 * Drives the operations history: it passes button presses on to the actions object and polls
 * unsettled operations while the history is shown in an active window. One poll loop at a time is
 * current; restartPolling raises m_pollGeneration, ends the old loop's pause and, if polling is
 * still wanted, starts a loop with a pause of its own. Button actions run as detached tasks whose
 * exceptions stop here, and changes come back through the commands view model's signals. That view
 * model must outlive this object.
 */
#include "EmailMailCommandHistoryViewModel.h"

#include "EmailMailCommandHistoryActions.h"
#include "EmailMailCommandRowText.h"
#include "EmailMailCommandsViewModel.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <utility>

namespace halvic {

/// The poll's pause between passes, shared by the view model and the poll. The view model ends
/// it when the poll is overtaken or the model goes: the poll then resumes at once and returns,
/// rather than staying suspended on a timer nobody will fire (a frame left so at exit is lost).
class EmailMailCommandPollPause
{
public:
    EmailMailCommandPollPause()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { resume(); });
    }
    EmailMailCommandPollPause(const EmailMailCommandPollPause &) = delete;
    EmailMailCommandPollPause &operator=(const EmailMailCommandPollPause &) = delete;

    void end()
    {
        // Set before the resume, so that a poll which was busy with a request and had no handle
        // stored cannot suspend on this pause later.
        m_ended = true;
        m_timer.stop();
        resume();
    }

    // Serves one waiter: a second wait on the same pause would overwrite the stored handle and
    // leave the first coroutine suspended. The bare pointer stays valid because the poll holds the
    // pause by shared_ptr.
    struct Wait
    {
        EmailMailCommandPollPause *pause;
        std::chrono::milliseconds duration;
        bool await_ready() const noexcept { return pause->m_ended; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            pause->m_waiting = waiting;
            pause->m_timer.start(duration);
        }
        void await_resume() const noexcept { }
    };
    Wait wait(std::chrono::milliseconds duration) { return Wait{this, duration}; }

private:
    void resume()
    {
        // The handle is taken out before the resume because the poll may run a whole pass and
        // store a new handle inside this call; clearing it afterwards would lose that one.
        if (const std::coroutine_handle<> waiting = std::exchange(m_waiting, {}))
            waiting.resume();
    }

    QTimer m_timer;
    std::coroutine_handle<> m_waiting;
    bool m_ended = false;
};

namespace {

/// Runs an action of a button to its end, also after the sheet closed; the workspace model has
/// already reported any failure, so nothing is left to do with it here.
QCoro::Task<> settle(QCoro::Task<> action)
{
    try {
        co_await std::move(action);
    } catch (...) {
    }
}

// settle takes over the task and lets no exception out. The context only ties the empty callback
// to an object; its destruction does not stop the action.
void start(QObject *context, QCoro::Task<> action)
{
    QCoro::connect(settle(std::move(action)), context, [] {});
}

/// Runs the user's status check, then tells the sheet what it found.
QCoro::Task<> checkAndTell(QPointer<EmailMailCommandHistoryViewModel> self, QCoro::Task<> check, QString id)
{
    bool answered = true;
    try {
        co_await std::move(check);
    } catch (...) {
        answered = false;
    }
    if (self)
        self->noteCheckFinding(id, answered);
}

QCoro::Task<> pollInFlight(QPointer<EmailMailCommandHistoryViewModel> self, EmailMailCommandsViewModel *commands,
                           std::shared_ptr<EmailMailCommandHistoryActions> actions,
                           std::shared_ptr<EmailMailCommandPollPause> pause, quint64 generation, const quint64 *current)
{
    // self is tested first, since current points at a member of the view model and would dangle
    // without it. After a restart from generation 4 to 5, the loop holding 4 reads 5 and returns.
    const auto wanted = [&] { return self && *current == generation; };
    while (wanted()) {
        // Ids are collected before the first await, because a refresh may change the entries and
        // invalidate an iterator kept across it. The batch takes the first pollBatch matches in
        // list order; further ones wait until earlier ones no longer need polling.
        QStringList ids;
        for (const EmailMailCommandEntry &entry : commands->entries()) {
            if (ids.size() == EmailMailCommandHistoryViewModel::pollBatch)
                break;
            if (entry.needsStatusPolling())
                ids.append(entry.id);
        }
        for (const QString &id : std::as_const(ids)) {
            co_await settle(actions->refreshMailCommandStatus(id, false));
            if (!wanted())
                co_return;
        }
        co_await pause->wait(std::chrono::milliseconds(EmailMailCommandHistoryViewModel::pollPauseMs));
    }
}

} // namespace

EmailMailCommandHistoryViewModel::EmailMailCommandHistoryViewModel(
    EmailMailCommandsViewModel *commands, std::shared_ptr<EmailMailCommandHistoryActions> actions, QObject *parent)
    : QObject(parent)
    , m_commands(commands)
    , m_actions(std::move(actions))
    , m_rows(new EmailMailCommandHistoryModel(commands, this))
{
    connect(commands, &EmailMailCommandsViewModel::errorChanged, this, &EmailMailCommandHistoryViewModel::errorChanged);
    connect(commands, &EmailMailCommandsViewModel::hasMoreChanged, this,
            &EmailMailCommandHistoryViewModel::hasMoreChanged);
    // m_rows connected to this signal earlier, in its own constructor, so the rows are up to date
    // when emptyChanged goes out. wasEmpty lives on in the lambda: going from 0 to 3 entries
    // signals, from 3 to 5 does not.
    connect(commands, &EmailMailCommandsViewModel::entriesChanged, this, [this, wasEmpty = isEmpty()]() mutable {
        if (isEmpty() != wasEmpty) {
            wasEmpty = isEmpty();
            Q_EMIT emptyChanged();
        }
    });
}

EmailMailCommandHistoryViewModel::~EmailMailCommandHistoryViewModel()
{
    // The poll's QPointer is still set during this destructor, as ~QObject clears it later, so the
    // raised generation is what makes the resumed poll return.
    ++m_pollGeneration;
    if (const std::shared_ptr<EmailMailCommandPollPause> pause = std::exchange(m_pollPause, nullptr))
        pause->end();
}

QString EmailMailCommandHistoryViewModel::error() const
{
    return m_commands->errorText();
}

bool EmailMailCommandHistoryViewModel::hasMore() const
{
    return m_commands->hasMore();
}

bool EmailMailCommandHistoryViewModel::isEmpty() const
{
    return m_commands->entries().isEmpty();
}

void EmailMailCommandHistoryViewModel::setWindowActive(bool active)
{
    if (active == m_windowActive)
        return;
    m_windowActive = active;
    Q_EMIT windowActiveChanged();
    // Every change of the window's state restarts the loop: an inactive window ends it, an
    // active one gets an immediate pass.
    restartPolling();
}

void EmailMailCommandHistoryViewModel::appeared()
{
    m_shown = true;
    // The poll's first pass may still see the entries from before this reload; operations it
    // brings in are picked up by a later pass.
    start(this, m_actions->refreshMailCommands(false));
    restartPolling();
}

void EmailMailCommandHistoryViewModel::disappeared()
{
    m_shown = false;
    restartPolling();
}

void EmailMailCommandHistoryViewModel::restartPolling()
{
    const quint64 generation = ++m_pollGeneration;
    // The overtaken poll sees the new generation as it resumes here, and returns.
    if (const std::shared_ptr<EmailMailCommandPollPause> pause = std::exchange(m_pollPause, nullptr))
        pause->end();
    if (!m_shown || !m_windowActive)
        return;
    // Each loop needs a fresh pause, as an ended one stays ended and would let the loop run on
    // without waiting.
    m_pollPause = std::make_shared<EmailMailCommandPollPause>();
    QCoro::connect(pollInFlight(QPointer(this), m_commands, m_actions, m_pollPause, generation, &m_pollGeneration),
                   this, [] {});
}

void EmailMailCommandHistoryViewModel::loadOlder()
{
    start(this, m_actions->refreshMailCommands(true));
}

void EmailMailCommandHistoryViewModel::checkStatus(const QString &id)
{
    start(this,
          checkAndTell(QPointer<EmailMailCommandHistoryViewModel>(this), m_actions->refreshMailCommandStatus(id, false),
                       id));
}

// Looks the entry up after the check, so the sentence carries the status as it is then. `answered`
// is false when the check task threw.
void EmailMailCommandHistoryViewModel::noteCheckFinding(const QString &id, bool answered)
{
    const auto entry = std::find_if(m_commands->entries().cbegin(), m_commands->entries().cend(),
                                    [&](const EmailMailCommandEntry &e) { return e.id == id; });
    QString finding;
    if (entry == m_commands->entries().cend())
        finding = QStringLiteral("Checked: this operation is no longer in the list.");
    else if (!answered)
        finding = QStringLiteral("Checked %1: the cloud could not be asked now; the card shows what was known before.")
                      .arg(operationTitle(*entry));
    else
        finding = QStringLiteral("Checked %1: %2.").arg(operationTitle(*entry), operationStatusText(*entry));
    if (finding == m_checkFinding)
        return;
    m_checkFinding = finding;
    Q_EMIT checkFindingChanged();
}

void EmailMailCommandHistoryViewModel::checkSentEvidence(const QString &id)
{
    start(this, m_actions->refreshMailCommandStatus(id, true));
}

void EmailMailCommandHistoryViewModel::undoArchive(const QString &id)
{
    start(this, m_actions->undoArchiveCommand(id));
}

void EmailMailCommandHistoryViewModel::openDraft(const QString &id)
{
    const auto entry = std::find_if(m_commands->entries().cbegin(), m_commands->entries().cend(),
                                    [&](const EmailMailCommandEntry &e) { return e.id == id; });
    // An unknown id, or an entry without a draft, does nothing. What is passed on is the draft's
    // id, not the operation's.
    if (entry != m_commands->entries().cend() && entry->action == u"send" && entry->draft)
        m_actions->openDraft(entry->draft->id);
}

void EmailMailCommandHistoryViewModel::openMessage(int row, int messageIndex)
{
    const EmailMailCommandEntry *entry = m_rows->entryAt(row);
    // Row and index come from the caller and may be out of date after a reset; entryAt covers the
    // row, the other tests the message.
    if (!entry || messageIndex < 0 || messageIndex >= entry->messages.size())
        return;
    const EmailMessageProjection &m = entry->messages.at(messageIndex);
    Q_EMIT providerThreadRequested(m.id, m.accountId, m.providerMessageId.toString());
}

} // namespace halvic
