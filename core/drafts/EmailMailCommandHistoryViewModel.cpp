#include "EmailMailCommandHistoryViewModel.h"

#include "EmailMailCommandHistoryActions.h"
#include "EmailMailCommandsViewModel.h"

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QtCore/QPointer>

#include <chrono>

namespace halvic {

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

void start(QObject *context, QCoro::Task<> action)
{
    QCoro::connect(settle(std::move(action)), context, [] {});
}

QCoro::Task<> pollInFlight(QPointer<EmailMailCommandHistoryViewModel> self, EmailMailCommandsViewModel *commands,
                           std::shared_ptr<EmailMailCommandHistoryActions> actions, quint64 generation,
                           const quint64 *current)
{
    const auto wanted = [&] { return self && *current == generation; };
    while (wanted()) {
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
        co_await QCoro::sleepFor(std::chrono::milliseconds(EmailMailCommandHistoryViewModel::pollPauseMs));
    }
}

} // namespace

EmailMailCommandHistoryViewModel::EmailMailCommandHistoryViewModel(
    EmailMailCommandsViewModel *commands, std::shared_ptr<EmailMailCommandHistoryActions> actions, QObject *parent)
    : QObject(parent), m_commands(commands), m_actions(std::move(actions)),
      m_rows(new EmailMailCommandHistoryModel(commands, this))
{
    connect(commands, &EmailMailCommandsViewModel::errorChanged, this, &EmailMailCommandHistoryViewModel::errorChanged);
    connect(commands, &EmailMailCommandsViewModel::hasMoreChanged, this,
            &EmailMailCommandHistoryViewModel::hasMoreChanged);
    connect(commands, &EmailMailCommandsViewModel::entriesChanged, this, [this, wasEmpty = isEmpty()]() mutable {
        if (isEmpty() != wasEmpty) {
            wasEmpty = isEmpty();
            Q_EMIT emptyChanged();
        }
    });
}

EmailMailCommandHistoryViewModel::~EmailMailCommandHistoryViewModel()
{
    ++m_pollGeneration;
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
    if (!m_shown || !m_windowActive)
        return;
    QCoro::connect(pollInFlight(QPointer(this), m_commands, m_actions, generation, &m_pollGeneration), this, [] {});
}

void EmailMailCommandHistoryViewModel::loadOlder()
{
    start(this, m_actions->refreshMailCommands(true));
}

void EmailMailCommandHistoryViewModel::checkStatus(const QString &id)
{
    start(this, m_actions->refreshMailCommandStatus(id, false));
}

void EmailMailCommandHistoryViewModel::checkSentEvidence(const QString &id)
{
    start(this, m_actions->refreshMailCommandStatus(id, true));
}

void EmailMailCommandHistoryViewModel::undoArchive(const QString &id)
{
    start(this, m_actions->undoArchiveCommand(id));
}

void EmailMailCommandHistoryViewModel::openMessage(int row, int messageIndex)
{
    const EmailMailCommandEntry *entry = m_rows->entryAt(row);
    if (!entry || messageIndex < 0 || messageIndex >= entry->messages.size())
        return;
    const EmailMessageProjection &m = entry->messages.at(messageIndex);
    Q_EMIT providerThreadRequested(m.id, m.accountId, m.providerMessageId);
}

} // namespace halvic
