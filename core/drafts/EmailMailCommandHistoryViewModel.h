#pragma once

#include "core/drafts/EmailMailCommandHistoryModel.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace halvic {

class EmailMailCommandHistoryActions;
class EmailMailCommandsViewModel;
class EmailMailCommandPollPause;

/// The "Mail operations" sheet: the journal's cards, older pages, the buttons of each card and
/// the polling of operations in flight (at most five per pass, three seconds after each pass,
/// only while the window is active). It holds no journal state of its own.
class EmailMailCommandHistoryViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the workspace model")
    Q_PROPERTY(EmailMailCommandHistoryModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
    /// Whether the window showing the sheet is active; polling runs only then.
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY windowActiveChanged)
    /// What the user's last status check found, so that a check of a settled card shows
    /// something too; empty before any.
    Q_PROPERTY(QString checkFinding READ checkFinding NOTIFY checkFindingChanged)

public:
    static constexpr int pollBatch = 5;
    static constexpr int pollPauseMs = 3000;

    EmailMailCommandHistoryViewModel(EmailMailCommandsViewModel *commands,
                                     std::shared_ptr<EmailMailCommandHistoryActions> actions,
                                     QObject *parent = nullptr);
    ~EmailMailCommandHistoryViewModel() override;

    EmailMailCommandHistoryModel *rows() const { return m_rows; }
    QString error() const;
    bool hasMore() const;
    bool isEmpty() const;
    bool windowActive() const { return m_windowActive; }
    const QString &checkFinding() const { return m_checkFinding; }
    /// Sets the finding of the check of `id` from its entry as it now stands.
    void noteCheckFinding(const QString &id, bool answered);
    void setWindowActive(bool active);

    /// The sheet was shown: reload the first page and start polling.
    Q_INVOKABLE void appeared();
    /// The sheet was closed: polling stops.
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void loadOlder();
    Q_INVOKABLE void checkStatus(const QString &id);
    Q_INVOKABLE void checkSentEvidence(const QString &id);
    Q_INVOKABLE void undoArchive(const QString &id);
    /// Opens the draft of the send entry `id` again, to be checked, edited or sent from its window.
    Q_INVOKABLE void openDraft(const QString &id);
    /// Opens the provider's live thread of one target message of the card in `row`.
    Q_INVOKABLE void openMessage(int row, int messageIndex);

Q_SIGNALS:
    void errorChanged();
    void hasMoreChanged();
    void emptyChanged();
    void windowActiveChanged();
    void checkFindingChanged();
    /// The app shell shows the provider thread sheet for this message.
    void providerThreadRequested(const QString &emailId, const QString &accountId, const QString &providerMessageId);

private:
    void restartPolling();

    EmailMailCommandsViewModel *m_commands;
    std::shared_ptr<EmailMailCommandHistoryActions> m_actions;
    EmailMailCommandHistoryModel *m_rows;
    bool m_windowActive = true;
    QString m_checkFinding;
    bool m_shown = false;
    quint64 m_pollGeneration = 0;
    /// The running poll's pause between passes; ending it ends that poll at once.
    std::shared_ptr<EmailMailCommandPollPause> m_pollPause;
};

} // namespace halvic
