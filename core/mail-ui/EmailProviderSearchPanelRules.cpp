#include "EmailProviderSearchPanelRules.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// A provider state that answers another (older) text than the one in the field is stale.
bool matchesCurrentSearch(const EmailProviderSearchPanelInputs &inputs)
{
    const QString trimmed = inputs.searchText.trimmed();
    return !trimmed.isEmpty() && inputs.query == trimmed;
}

} // namespace

bool showsProviderSearchPanel(const EmailProviderSearchPanelInputs &inputs)
{
    if (!matchesCurrentSearch(inputs))
        return false;
    if (inputs.isLoading)
        return true;
    if (inputs.query.isEmpty() || !inputs.hasProviderResponse)
        return false;
    if (!inputs.failures.isEmpty())
        return inputs.itemCount > 0;
    return true;
}

std::optional<QString> providerSearchNotice(const EmailProviderSearchPanelInputs &inputs)
{
    if (!matchesCurrentSearch(inputs))
        return std::nullopt;
    if (inputs.errorMessage)
        return *inputs.errorMessage;
    if (!inputs.hasProviderResponse || inputs.failures.isEmpty() || inputs.itemCount > 0)
        return std::nullopt;
    QStringList named;
    for (qsizetype i = 0; i < inputs.failures.size() && i < 2; ++i)
        named.append(inputs.failures[i].accountLabel + u": "_s + inputs.failures[i].message);
    return u"Provider search could not search the selected mail accounts. Showing cached mail. "_s + named.join(u' ');
}

QString providerResultFooter(const QString &accountLabel, const QString &provider, bool storedLocally)
{
    QString capitalised = provider.toLower();
    bool wordStart = true;
    for (QChar &c : capitalised) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    QString footer = accountLabel + u" \u2022 "_s + capitalised;
    if (!storedLocally)
        footer += u" \u2022 Provider history"_s;
    return footer;
}

QString providerResultPreview(const std::optional<QString> &preview)
{
    return preview ? preview->trimmed() : QString();
}

} // namespace halvic
