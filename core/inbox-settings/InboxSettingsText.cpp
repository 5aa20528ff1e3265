/*
 * Turns inbox settings values into the texts and colour names that are displayed, and checks or
 * splits what the user typed. The functions keep no state between calls apart from one constant
 * table of tab names. The activity lines are built from `capitalizeWords()` and the recursive
 * `jsonSummary()`, while `capabilityList()` works on whole user-perceived characters instead of
 * code units.
 */
#include "InboxSettingsText.h"

#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// One table serves both directions, so `toRaw()` and `fromRaw()` cannot disagree. A tab without an
// entry here would give an empty text and could not be read back.
const QList<std::pair<EmailInboxSettingsTab, QString>> &tabRawValues()
{
    static const QList<std::pair<EmailInboxSettingsTab, QString>> values = {
        {EmailInboxSettingsTab::zovo, u"zovo"_s},         {EmailInboxSettingsTab::rules, u"rules"_s},
        {EmailInboxSettingsTab::activity, u"activity"_s}, {EmailInboxSettingsTab::sync, u"sync"_s},
        {EmailInboxSettingsTab::mail, u"mail"_s},         {EmailInboxSettingsTab::appearance, u"appearance"_s},
    };
    return values;
}

bool isLineBreak(char32_t scalar)
{
    switch (scalar) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

/// A user-perceived character that separates capabilities: a bare comma, or any character that
/// starts with a line break (so CR LF is one separator).
bool isCapabilitySeparator(QStringView character)
{
    // The whole character must be a comma: one followed by a combining mark forms a different
    // character and does not separate.
    if (character == u",")
        return true;
    // Decoding to UCS-4 reads a surrogate pair as one scalar. An empty view gives 0, which is no
    // line break.
    const char32_t first = QStringView(character).toUcs4().value(0);
    return isLineBreak(first);
}

} // namespace

QString toRaw(EmailInboxSettingsTab tab)
{
    for (const auto &[value, raw] : tabRawValues()) {
        if (value == tab)
            return raw;
    }
    return {};
}

template<>
std::optional<EmailInboxSettingsTab> fromRaw<EmailInboxSettingsTab>(const QString &raw)
{
    for (const auto &[value, text] : tabRawValues()) {
        if (text == raw)
            return value;
    }
    return std::nullopt;
}

QStringList capabilityList(const QString &text)
{
    QStringList pieces;
    QString current;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder returns -1 past the end, and at once for an empty text, which leaves a single
    // empty piece to be dropped below.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView character = QStringView(text).mid(start, end - start);
        if (isCapabilitySeparator(character)) {
            pieces.append(current);
            current.clear();
        } else {
            current.append(character);
        }
        start = end;
    }
    // No separator follows the last piece; without this line "a, b" would lose "b".
    pieces.append(current);

    QStringList kept;
    QSet<QString> seen; // canonical forms of what was kept
    // Example: "a, b,,a" splits into "a", " b", "" and "a", and leaves "a" and "b".
    for (const QString &piece : std::as_const(pieces)) {
        const QString value = trimmedOrEmpty(piece);
        if (value.isEmpty())
            continue;
        // Composed and decomposed spellings of an accented letter become equal in this form. It
        // serves only for the comparison; the list keeps the text as typed, apart from the
        // trimming.
        const QString canonical = value.normalized(QString::NormalizationForm_C);
        if (seen.contains(canonical))
            continue;
        seen.insert(canonical);
        kept.append(value);
    }
    return kept;
}

// Nested values are summarised by recursion and joined without brackets, so an object with key "a"
// holding the array 1, 2 reads "a: 1, 2". An empty object or array gives an empty text, whereas
// null reads "none".
QString jsonSummary(const InboxJSONValue &value)
{
    switch (value.kind()) {
    case InboxJSONValue::Kind::string: return value.string();
    // `%g` keeps six significant digits and drops trailing zeros: 0.50 reads "0.5" and 1234567
    // reads "1.23457e+06".
    case InboxJSONValue::Kind::number: return QString::asprintf("%g", value.number());
    case InboxJSONValue::Kind::boolean: return value.boolean() ? u"on"_s : u"off"_s;
    case InboxJSONValue::Kind::object: {
        QStringList parts;
        // QMap keeps its keys in ascending code-unit order, the order the summary wants.
        for (auto it = value.object().cbegin(); it != value.object().cend() && parts.size() < 4; ++it)
            parts.append(it.key() + u": "_s + jsonSummary(it.value()));
        return parts.join(u", "_s);
    }
    case InboxJSONValue::Kind::array: {
        const auto &elements = value.array();
        QStringList parts;
        for (qsizetype i = 0; i < elements.size() && i < 4; ++i)
            parts.append(jsonSummary(elements.at(i)));
        QString line = parts.join(u", "_s);
        // Five elements 1 to 5 read "1, 2, 3, 4, …"; exactly four get no ellipsis.
        if (elements.size() > 4)
            line += u", \u2026"_s;
        return line;
    }
    case InboxJSONValue::Kind::null: break;
    }
    return u"none"_s;
}

QString capitalizeWords(const QString &text)
{
    // Splitting at each space yields empty words for repeated spaces. They are skipped but stay in
    // the list, so the join restores the spacing: "FOO  bar" becomes "Foo  Bar".
    QStringList words = text.split(u' ');
    for (QString &word : words) {
        if (word.isEmpty())
            continue;
        // The first letter is taken as a whole character, so a combining mark or surrogate pair is
        // not cut apart.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
        const qsizetype firstEnd = finder.toNextBoundary();
        word = word.left(firstEnd).toUpper() + word.mid(firstEnd).toLower();
    }
    return words.join(u' ');
}

QString ownerCaption(InboxManagedBy managedBy, qint64 revision)
{
    const QString owner = managedBy == InboxManagedBy::user ? u"You"_s : u"Zovo"_s;
    return owner + u" \u00B7 r"_s + QString::number(revision);
}

QString lifecycleChipText(InboxLifecycleState state)
{
    switch (state) {
    case InboxLifecycleState::active: return u"active"_s;
    case InboxLifecycleState::paused: return u"paused"_s;
    case InboxLifecycleState::completed: return u"completed"_s;
    case InboxLifecycleState::expired: return u"expired"_s;
    // An unknown state leaves the switch for the fallback text. With no `default`, compilers that
    // check enum switches can point out a state added later.
    case InboxLifecycleState::unknown: break;
    }
    return u"unknown"_s;
}

QString lifecycleColor(InboxLifecycleState state)
{
    switch (state) {
    case InboxLifecycleState::active: return InboxStateColor::success;
    case InboxLifecycleState::paused: return InboxStateColor::warning;
    case InboxLifecycleState::completed:
    case InboxLifecycleState::expired: return InboxStateColor::secondary;
    case InboxLifecycleState::unknown: break;
    }
    return InboxStateColor::warning;
}

InboxRouterStatePresentation routerStatePresentation(const std::optional<HalvicRouterConnectionRecord> &connection)
{
    // Shared by two cases, a missing record and an unconfigured one, so both read the same.
    const InboxRouterStatePresentation notSetUp{u"Not set up"_s, u"Add the Routine credentials to start pairing."_s,
                                                InboxStateColor::warning};
    if (!connection)
        return notSetUp;
    switch (connection->pairingState) {
    case HalvicRouterPairingState::unconfigured: return notSetUp;
    case HalvicRouterPairingState::ready:
        return {u"Ready to pair"_s, u"Credentials are saved. Create a pairing code."_s, InboxStateColor::accent};
    case HalvicRouterPairingState::pending:
        return {u"Pairing"_s, u"Waiting for the Router to present the pairing code."_s, InboxStateColor::accent};
    case HalvicRouterPairingState::awaitingAcknowledgement:
        return {u"Awaiting ack"_s, u"The Router claimed the nonce and must acknowledge it."_s, InboxStateColor::accent};
    case HalvicRouterPairingState::active:
        return {u"Connected"_s, u"Classifying, summarizing, and routing mail through your Zovo subscription."_s,
                InboxStateColor::success};
    case HalvicRouterPairingState::failed:
        return {u"Needs attention"_s, u"The last pairing or wakeup failed. Review the error below."_s,
                InboxStateColor::danger};
    case HalvicRouterPairingState::unknown: break;
    }
    return {u"Unknown"_s, u"The Router returned a newer state this app does not recognize."_s,
            InboxStateColor::warning};
}

QString botCountsLine(qsizetype targetBotCount, qsizetype capabilityCount)
{
    // Only a count of exactly 1 takes the singular; zero reads "0 target Bots · 0 declared
    // capabilities".
    return QString::number(targetBotCount) + u" target Bot"_s + (targetBotCount == 1 ? u""_s : u"s"_s) + u" \u00B7 "_s
        + QString::number(capabilityCount) + u" declared capabilit"_s + (capabilityCount == 1 ? u"y"_s : u"ies"_s);
}

QString maskedSenderKey(const QString &lastFour)
{
    // The argument is appended unchanged, so the caller must pass just the last characters and not
    // a whole key.
    return u"\u2022\u2022\u2022\u2022 "_s + lastFour;
}

QString activityTitle(const InboxAuditEventRecord &entry)
{
    QString type = entry.resourceType;
    // Underscores must become spaces first, because `capitalizeWords()` splits only at spaces. A
    // type "inbox_view" with external key "bills" gives "Inbox View: bills"; without an external
    // key the resource id takes its place.
    type.replace(u'_', u' ');
    return capitalizeWords(type) + u": "_s + entry.externalKey.value_or(entry.resourceId);
}

QString activityActorLine(const InboxAuditEventRecord &entry)
{
    return capitalizeWords(entry.actor) + u" \u00B7 revision "_s + QString::number(entry.revision);
}

QString activityChangeLine(const InboxAuditEventRecord &entry)
{
    // Both sides are dereferenced below, so this check must come first.
    if (!entry.before || !entry.after)
        return {};
    return jsonSummary(*entry.before) + u" \u2192 "_s + jsonSummary(*entry.after);
}

bool isAcceptableRouterWebhook(const QString &text)
{
    // The scheme is compared as typed: the cloud checks it the same way.
    const QString address = trimmedOrEmpty(text);
    // Strict mode makes malformed input invalid, where the tolerant default would try to repair
    // it.
    const QUrl url(address, QUrl::StrictMode);
    // The prefix is tested on the text because `QUrl` lowers the scheme: "HTTPS:" in capitals is
    // refused here but would pass a test on `url.scheme()`. The trimming affects only this check,
    // so the caller's text keeps its outer spaces.
    return address.startsWith(u"https:"_s) && url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty();
}

} // namespace halvic
