#pragma once

#include "core/commands/EmailMailCommandEntry.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace halvic {

class EmailMailCommandsViewModel;

/// One card per journal entry of the operations history, in the model's order. Every text is
/// computed here, so the card only lays them out; an empty text means the card leaves that line
/// out. Data-derived texts (subjects, accounts, errors, reasons) are plain text for the view.
class EmailMailCommandHistoryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the operations history's view model")

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        TitleRole,
        StatusTextRole,
        CreatedTextRole,
        DraftSubjectRole, ///< empty without a draft
        SendingAccountTextRole, ///< "Sending account: …", empty without a draft
        AcceptedNoteRole,
        EvidenceReasonRole,
        MessageSubjectsRole, ///< one per target message: its subject, or "Source message"
        MessageDetailsRole, ///< one per target message: "<account> · <outcome>"
        RelatedNoteRole,
        DiscardNoteRole,
        ReconciliationNoteRole,
        ErrorTextRole,
        UndoNoteRole,
        CanUndoRole,
        CanReconcileRole,
        CanOpenDraftRole,
        BusyRole,
    };
    Q_ENUM(Role)

    explicit EmailMailCommandHistoryModel(EmailMailCommandsViewModel *commands, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The entry shown in `row`, for the actions of its card.
    const EmailMailCommandEntry *entryAt(int row) const;

private:
    void entriesChanged();
    void busyIdsChanged();

    QPointer<EmailMailCommandsViewModel> m_commands;
    QList<EmailMailCommandEntry> m_entries;
};

} // namespace halvic
