#pragma once

#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailDestination.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// What the All Mail derivation reads: plain values that the workspace model copies from its
/// snapshot, connections, selection and coordinators, so the derivation may run on any thread.
struct EmailAllMailDerivationInput
{
    ChunkedList<EmailThreadProjection> threads;
    ChunkedList<EmailMessageProjection> messages;
    QList<EmailBackendAccount> connections;
    /// The search field as typed.
    QString searchText;
    EmailMailboxFilter mailboxFilter = EmailMailboxFilter::combinedInbox;
    /// Empty means every account; an element is a plain account identifier or an account key.
    QSet<QString> selectedAccountFilterIDs;
    std::optional<QString> selectedFolderID;
    /// The selected folder is the trash, so trash-labelled threads stay in it.
    bool selectedFolderIsTrash = false;
    /// Threads archived locally (pending or confirmed) that the inbox views hide.
    QSet<QString> hiddenArchivedThreadIDs;
    /// Pending optimistic actions, oldest first.
    QList<EmailLocalActionOverlayEntry> localActionOverlayEntries;
    int previewMaxLength = 240;
    /// "Now" for date labels and sections.
    Date referenceDate;
};

} // namespace halvic
