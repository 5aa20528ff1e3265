#pragma once

#include "cloud/mail-records/MailSearchPage.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// One live search run against the providers, as a plain value: the workspace model replaces it
// and notifies only when it changed.

namespace halvic {

struct EmailProviderSearchState
{
    QString query;
    QStringList accountIDs;
    /// In the cloud's order, never two with one provider identity.
    QList<MailSearchResult> items;
    QList<MailProviderSearchFailure> failures;
    std::optional<QString> nextCursor;
    bool isLoading = false;
    bool hasProviderResponse = false;
    std::optional<QString> errorMessage;
    std::optional<QString> selectedResultID;

    bool operator==(const EmailProviderSearchState &) const = default;

    static const EmailProviderSearchState &empty();

    /// The first hit whose `id` is the selected one.
    std::optional<MailSearchResult> selectedResult() const;

    /// The first page of a run; earlier hits are dropped, and the selection survives only when
    /// the new hits still hold it.
    void applyResults(const QString &query, const QStringList &accountIDs, const QList<MailSearchResult> &items,
                      const QList<MailProviderSearchFailure> &failures, const std::optional<QString> &nextCursor);
    /// A further page of the same run; hits already shown keep their place.
    void appendPage(const QList<MailSearchResult> &items, const QList<MailProviderSearchFailure> &failures,
                    const std::optional<QString> &nextCursor);
};

} // namespace halvic
