#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One account that the live provider search could not reach, with its label already looked up.
struct EmailProviderSearchFailureLine
{
    QString accountLabel;
    QString message;
    bool operator==(const EmailProviderSearchFailureLine &) const = default;
};

/// What the panel and notice rules read of one live provider search run.
struct EmailProviderSearchPanelInputs
{
    QString searchText;
    QString query;
    bool isLoading = false;
    bool hasProviderResponse = false;
    qsizetype itemCount = 0;
    QList<EmailProviderSearchFailureLine> failures;
    std::optional<QString> errorMessage;
    /// The hit open in the detail column, if any.
    std::optional<QString> selectedResultID;
};

/// Whether the live provider panel takes the place of the local thread list.
bool showsProviderSearchPanel(const EmailProviderSearchPanelInputs &inputs);

/// The notice line above the list column, if any.
std::optional<QString> providerSearchNotice(const EmailProviderSearchPanelInputs &inputs);

/// The last line of a hit: account, provider capitalised word by word, and "Provider history"
/// for a hit that exists only at the provider.
QString providerResultFooter(const QString &accountLabel, const QString &provider, bool storedLocally);

/// The preview line of a hit: trimmed, and empty when only blanks remain.
QString providerResultPreview(const std::optional<QString> &preview);

} // namespace halvic
