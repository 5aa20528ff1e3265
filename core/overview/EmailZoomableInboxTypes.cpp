#include "EmailZoomableInboxTypes.h"

#include "core/model/EmailFeedGroupRule.h"

#include <QtCore/QSet>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

template<typename E, std::size_t N>
std::optional<E> lookUp(const std::array<std::pair<E, const char16_t *>, N> &table, const QString &raw)
{
    for (const auto &[value, text] : table) {
        if (raw == QStringView(text))
            return value;
    }
    return std::nullopt;
}

template<typename E, std::size_t N>
QString nameOf(const std::array<std::pair<E, const char16_t *>, N> &table, E value)
{
    for (const auto &[candidate, text] : table) {
        if (candidate == value)
            return QString::fromUtf16(text);
    }
    return {};
}

constexpr std::array capabilityNames{
    std::pair{EmailInboxCapabilityState::unknown, u"unknown"},
    std::pair{EmailInboxCapabilityState::enabled, u"enabled"},
    std::pair{EmailInboxCapabilityState::disabled, u"disabled"},
};

constexpr std::array sectionNames{
    std::pair{InboxOverviewSection::needsYou, u"needsYou"},
    std::pair{InboxOverviewSection::summaries, u"summaries"},
    std::pair{InboxOverviewSection::handledByZovo, u"handledByZovo"},
    std::pair{InboxOverviewSection::routingConflicts, u"routingConflicts"},
    std::pair{InboxOverviewSection::security, u"security"},
};

constexpr std::array actionNames{
    std::pair{InboxWorkUserAction::approve, u"approve"},
    std::pair{InboxWorkUserAction::cancel, u"cancel"},
};

} // namespace

QString toRaw(EmailInboxCapabilityState value)
{
    return nameOf(capabilityNames, value);
}

QString toRaw(InboxOverviewSection value)
{
    return nameOf(sectionNames, value);
}

QString toRaw(InboxWorkUserAction value)
{
    return nameOf(actionNames, value);
}

template<>
std::optional<EmailInboxCapabilityState> fromRaw<EmailInboxCapabilityState>(const QString &raw)
{
    return lookUp(capabilityNames, raw);
}

template<>
std::optional<InboxOverviewSection> fromRaw<InboxOverviewSection>(const QString &raw)
{
    return lookUp(sectionNames, raw);
}

template<>
std::optional<InboxWorkUserAction> fromRaw<InboxWorkUserAction>(const QString &raw)
{
    return lookUp(actionNames, raw);
}

bool sameRequest(const MailObligationRecord &a, const MailObligationRecord &b)
{
    return a.id == b.id && a.accountId == b.accountId && a.tenantId == b.tenantId;
}

QString fnv1a64Hex(const QString &text)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    const QByteArray bytes = text.toUtf8();
    for (const char byte : bytes) {
        hash ^= static_cast<quint8>(byte);
        hash *= 0x100000001b3ULL;
    }
    return QString::number(hash, 16).rightJustified(16, u'0');
}

QList<EmailLegacyRuleMigrationCandidate> legacyRuleMigrationCandidates(const QList<EmailFeedGroupRule> &rules)
{
    // A rule that still carries a placeholder of a new group was never described by its user.
    const EmailFeedGroupRule blank = EmailFeedGroupRule::blank(Date());

    struct Entry
    {
        const EmailFeedGroupRule *rule;
        QList<uint> order; ///< the id's code points in composed form
        QString name;
        QString matching;
        QString synthesis;
    };
    QList<Entry> entries;
    for (const EmailFeedGroupRule &rule : rules) {
        if (rule.source != EmailFeedGroupRuleSource::user)
            continue;
        Entry entry{&rule, rule.id.normalized(QString::NormalizationForm_C).toUcs4(), rule.name.trimmed(),
                    rule.matchDescription.trimmed(), rule.treatmentDescription.trimmed()};
        if (entry.name.isEmpty() || entry.matching.isEmpty() || entry.synthesis.isEmpty())
            continue;
        if (entry.matching == blank.matchDescription || entry.synthesis == blank.treatmentDescription)
            continue;
        entries.append(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });

    QList<EmailLegacyRuleMigrationCandidate> candidates;
    QSet<QString> seen;
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const Entry &entry = entries.at(position);
        const QString source = entry.rule->id.isEmpty()
            ? entry.name + QChar(0x1F) + entry.matching + QChar(0x1F) + entry.synthesis
            : entry.rule->id;
        const QString hash = fnv1a64Hex(source);
        const QString externalKey = u"native-filter-"_s + hash;
        // A repeated key still uses up its position, so display orders stay those of the sorted rules.
        if (seen.contains(externalKey))
            continue;
        seen.insert(externalKey);
        candidates.append({externalKey, u"native-filter-migration-v1-"_s + hash, entry.name, entry.matching,
                           entry.synthesis, 2000 + position});
    }
    return candidates;
}

} // namespace halvic
