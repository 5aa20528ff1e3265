/*
 * Writes derived list rows into one flat buffer and answers the list's questions from that buffer
 * later. `encode` gathers each row's role values, numbers their texts through a table and lays out
 * header, offsets, units and row entries. `read` checks the whole layout once, because the
 * accessors behind it read words and texts without bounds checks. `withChanges` leaves the buffer
 * alone and puts an order list over it, so a shown row is either a stored entry or a derived row;
 * the public accessors resolve that first. Stored and fresh row hashes agree because both come
 * from `valuesOf` and `hashOf`.
 */
#include "EmailListRowImage.h"

#include "core/list/EmailListCalendar.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/list/EmailThreadRowText.h"
#include "core/model/EmailAccountAccent.h"
#include "core/model/EmailFeedGroupRule.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QThread>
#include <QtCore/QTimeZone>
#include <QtCore/QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

using Role = EmailThreadRowListModel::Role;

constexpr quint32 magic = 0x49524C48; // "HLRI"
// Thirteen words carry values; `encode` writes the other three as zero and `read` does not look at
// them.
constexpr qsizetype headerWords = 16;

/// The roles a row entry holds as text indices, in entry order. The accessibility label is made
/// of four of them and the accent colour of the colour code, so neither is stored.
/// The date label and the section are not stored: they are made from the instant when shown.
constexpr std::array textRoles{
    Role::ThreadIDRole,          Role::SubjectRole,           Role::SenderRole,         Role::ProviderRole,
    Role::AccountIDRole,         Role::PreviewRole,           Role::AccountLabelRole,   Role::ProviderLabelRole,
    Role::AccountColorCodeRole,  Role::SenderDisplayNameRole, Role::SenderEmailRole,    Role::SenderDomainRole,
    Role::SenderDomainBrandRole, Role::SenderInitialsRole,    Role::AvatarKeyRole,      Role::LastUserActionRole,
    Role::SenderLineRole,        Role::AccountIndicatorRole,  Role::AttachmentTextRole, Role::HelpTextRole,
};
// The count goes into the header, so `read` refuses an image made with more or fewer texts.
// Swapping two roles leaves the count as it is, and then only a new `formatVersion` keeps old
// images from being read with the wrong meaning.
constexpr int textFields = int(textRoles.size());
// After the texts: the attachment count, the flags, the instant's low and high words (the bits of
// its seconds), the hash's low and high words.
constexpr int attachmentField = textFields;
constexpr int flagsField = textFields + 1;
constexpr int instantField = textFields + 2;
constexpr int hashField = textFields + 4;
// Twenty texts and six further words make 26 words, or 104 bytes, for a row.
constexpr int rowWords = textFields + 6;
// `read` refuses entries with bits other than these two, so a further flag has to be added to its
// check as well.
constexpr quint32 unreadFlag = 1;
constexpr quint32 flaggedFlag = 2;

// Gives -1 for a role that is not stored as text. `rowWord` does not check its field, so a caller
// must either test for -1 or pass a role from the table.
constexpr int fieldOf(Role role)
{
    for (int field = 0; field < textFields; ++field) {
        if (textRoles[size_t(field)] == role)
            return field;
    }
    return -1;
}

/// 64-bit FNV-1a: the same on every machine and build, so a stored hash can be compared.
class RowHasher
{
public:
    void add(QStringView text)
    {
        // The length goes in first so that neighbouring texts cannot trade characters: "ab", "c"
        // and "a", "bc" give different hashes.
        add(quint64(text.size()));
        for (QChar unit : text)
            mix(unit.unicode());
    }
    void add(quint64 value)
    {
        for (int shift = 0; shift < 64; shift += 16)
            mix(quint16(value >> shift));
    }
    quint64 value() const { return m_value; }

private:
    // Takes the low byte before the high one by shifting, so the result does not depend on the
    // machine's byte order; the multiplication wraps at 64 bits as intended by the algorithm.
    void mix(quint16 unit)
    {
        m_value = (m_value ^ (unit & 0xff)) * 0x100000001b3ULL;
        m_value = (m_value ^ (unit >> 8)) * 0x100000001b3ULL;
    }
    quint64 m_value = 0xcbf29ce484222325ULL;
};

struct RowValues
{
    std::array<QString, textFields> texts;
    qint64 attachments = 0;
    quint32 flags = 0;
    quint64 instant = 0;
};

// The bit pattern of the double, not a rounded number, so fractions of a second survive storage
// and the instant read back compares equal to the one written.
quint64 bitsOf(Date date)
{
    const double seconds = date.secondsSinceReferenceDate();
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    return bits;
}

// The order of these steps is part of the stored format: hashes in existing images compare equal
// to fresh ones only as long as it stays the same.
quint64 hashOf(const RowValues &values)
{
    RowHasher hasher;
    for (const QString &text : values.texts)
        hasher.add(text);
    hasher.add(quint64(values.attachments));
    hasher.add(quint64(values.flags));
    hasher.add(values.instant);
    return hasher.value();
}

// Asks the list model's own `roleValue`, so that entry and hash hold what the list would show for
// the derived row.
RowValues valuesOf(const EmailThreadRowModel &row)
{
    RowValues values;
    values.instant = bitsOf(row->thread->newestMessageAt);
    for (int field = 0; field < textFields; ++field)
        values.texts[size_t(field)] = EmailThreadRowListModel::roleValue(row, textRoles[size_t(field)]).toString();
    values.attachments = EmailThreadRowListModel::roleValue(row, Role::AttachmentCountRole).toLongLong();
    if (EmailThreadRowListModel::roleValue(row, Role::IsUnreadRole).toBool())
        values.flags |= unreadFlag;
    if (EmailThreadRowListModel::roleValue(row, Role::IsFlaggedRole).toBool())
        values.flags |= flaggedFlag;
    return values;
}

/// Each distinct text once, numbered in the order first met.
class TextTable
{
public:
    // The index is the text's place in `m_offsets`. Adding "ab", "c" and "ab" gives 0, 1 and 0,
    // with the units "abc" and the offsets 0 and 2; a text's end is the start of the next one.
    quint32 indexOf(const QString &text)
    {
        const auto found = m_indices.constFind(text);
        if (found != m_indices.cend())
            return *found;
        const auto index = quint32(m_offsets.size());
        m_indices.insert(text, index);
        m_offsets.append(quint32(m_units.size()));
        m_units.append(text);
        return index;
    }
    const QList<quint32> &offsets() const { return m_offsets; }
    const QString &units() const { return m_units; }

private:
    QHash<QString, quint32> m_indices;
    QList<quint32> m_offsets;
    QString m_units;
};

void appendWord(QByteArray &bytes, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
}

} // namespace

std::optional<QString> EmailListRowImageKey::destinationOf(const QString &searchText, EmailMailboxFilter mailbox,
                                                           const QSet<QString> &accountFilterIDs,
                                                           const std::optional<QString> &folderID)
{
    // A search of nothing but white space counts as no search.
    if (!searchText.trimmed().isEmpty())
        return std::nullopt;
    // A set has no fixed order, so the identifiers are sorted to give the same filter the same
    // destination each time. The "folder:" prefix keeps a folder with an empty identifier apart
    // from no folder at all.
    QStringList accounts(accountFilterIDs.cbegin(), accountFilterIDs.cend());
    accounts.sort();
    return toRaw(mailbox) + u'\n' + accounts.join(u'\t') + u'\n' + (folderID ? u"folder:"_s + *folderID : QString());
}

EmailListRowImageKey EmailListRowImageKey::make(QString destination, const QList<EmailBackendAccount> &connections,
                                                const QList<EmailFeedGroupRule> &rules)
{
    EmailListRowImageKey key;
    key.destination = std::move(destination);
    // What the rows show of a connection; its sync state changes without changing a row.
    RowHasher accounts;
    // The connections are hashed in the order given, so the same ones in another order make
    // another key. A missing name or colour goes in as a line break, which tells it from an empty
    // one.
    for (const EmailBackendAccount &account : connections) {
        accounts.add(account.id);
        accounts.add(toRaw(account.provider));
        accounts.add(account.providerRaw);
        accounts.add(account.email);
        accounts.add(account.name.value_or(u"\n"_s));
        accounts.add(account.colorCode.value_or(u"\n"_s));
    }
    key.connections = accounts.value();
    QJsonArray ruleList;
    for (const EmailFeedGroupRule &rule : rules)
        ruleList.append(rule.toJson());
    RowHasher ruleHash;
    ruleHash.add(QString::fromUtf8(QJsonDocument(ruleList).toJson(QJsonDocument::Compact)));
    key.rules = ruleHash.value();
    return key;
}

quint64 EmailListRowImageKey::stateOf(const QSet<QString> &hiddenArchivedThreadIDs,
                                      const QList<EmailLocalActionOverlayEntry> &overlays)
{
    // Sorted because the set's order may differ between runs. The overlays keep their list order,
    // so reordering them changes the hash.
    QStringList hidden(hiddenArchivedThreadIDs.cbegin(), hiddenArchivedThreadIDs.cend());
    hidden.sort();
    RowHasher hasher;
    hasher.add(quint64(hidden.size()));
    for (const QString &id : std::as_const(hidden))
        hasher.add(id);
    // The two counts mark where one group ends: hidden threads a and b without overlays must not
    // hash like hidden thread a with an overlay b.
    hasher.add(quint64(overlays.size()));
    for (const EmailLocalActionOverlayEntry &entry : overlays)
        hasher.add(entry.id.toString());
    return hasher.value();
}

quint64 EmailListRowImage::rowHash(const EmailThreadRowModel &row)
{
    return hashOf(valuesOf(row));
}

QList<quint64> EmailListRowImage::rowHashes(const EmailAllMailDerivationResult &rows)
{
    const QList<EmailThreadRowModel> &list = rows.rows();
    QList<quint64> hashes(list.size());
    // Taken once before any thread starts, since `data` on a list may detach it. After that each
    // thread writes only the slots of its own range, so no lock is needed; `roleValue` must bear
    // being called from several threads at once.
    quint64 *const out = hashes.data();
    const auto hashRange = [&list, out](qsizetype from, qsizetype to) {
        for (qsizetype row = from; row < to; ++row)
            out[row] = rowHash(list.at(row));
    };
    // Every role's text of every row of a large mailbox, which the move from an image waits for:
    // on threads of their own rather than the pool's, which the load that goes on meanwhile takes.
    constexpr qsizetype rowsPerThread = 8192;
    // Fewer than 16384 rows give one part, which runs here without a helper; 20000 rows give two
    // where the machine has two cores.
    const qsizetype threads =
        std::clamp<qsizetype>(list.size() / rowsPerThread, 1, std::max(QThread::idealThreadCount(), 1));
    // Rounded up so that no row is left over: 30001 rows in three parts make chunks of 10001, and
    // the last one is cut short at 30001.
    const qsizetype chunk = (list.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    for (qsizetype part = 1; part < threads; ++part)
        helpers.emplace_back(hashRange, part * chunk, std::min(list.size(), (part + 1) * chunk));
    hashRange(0, std::min(list.size(), chunk));
    // The helpers write into `hashes` and read `list`, so they have to finish before either can go
    // away.
    for (std::thread &helper : helpers)
        helper.join();
    return hashes;
}

QByteArray EmailListRowImage::encode(const EmailAllMailDerivationResult &rows, const EmailListRowImageKey &key,
                                     quint64 state)
{
    // Rows are collected before any byte is written, because the header needs the final counts of
    // texts and units and the table comes ahead of the entries.
    TextTable table;
    const quint32 destination = table.indexOf(key.destination);
    QList<quint32> entries;
    entries.reserve(rows.size() * rowWords);
    for (const EmailThreadRowModel &row : rows.rows()) {
        const RowValues values = valuesOf(row);
        for (const QString &text : values.texts)
            entries.append(table.indexOf(text));
        // Kept between 0 and the largest 32-bit signed value so that it fits one word.
        entries.append(quint32(std::clamp<qint64>(values.attachments, 0, std::numeric_limits<qint32>::max())));
        entries.append(values.flags);
        entries.append(quint32(values.instant));
        entries.append(quint32(values.instant >> 32));
        // Hashed from the values as derived, not from the clamped count, so that it equals what
        // `rowHash` gives for the same row.
        const quint64 hash = hashOf(values);
        entries.append(quint32(hash));
        entries.append(quint32(hash >> 32));
    }

    const QList<quint32> &offsets = table.offsets();
    const QString &units = table.units();
    QByteArray bytes;
    bytes.reserve(headerWords * 4 + (offsets.size() + 1) * 4 + units.size() * 2 + 4 + entries.size() * 4);
    for (quint32 value :
         {magic, formatVersion, quint32(rows.size()), quint32(offsets.size()), quint32(units.size()), destination,
          quint32(key.connections), quint32(key.connections >> 32), quint32(key.rules), quint32(key.rules >> 32),
          quint32(state), quint32(state >> 32), quint32(textFields), 0u, 0u, 0u})
        appendWord(bytes, value);
    for (quint32 offset : offsets)
        appendWord(bytes, offset);
    // One offset more than there are texts: `text` finds the end of a text at index + 1, and the
    // last text needs one too.
    appendWord(bytes, quint32(units.size()));
    for (QChar unit : units) {
        const quint16 little = qToLittleEndian(unit.unicode());
        bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
    }
    // An odd number of units would leave the entries off a word boundary. Five units take 10 bytes
    // and two of padding, the 12 that `read` computes as (5 * 2 + 3) / 4 * 4.
    if (units.size() % 2)
        bytes.append(2, '\0');
    for (quint32 value : entries)
        appendWord(bytes, value);
    return bytes;
}

// `position` is in bytes and is not checked; it must lie within what `read` has measured. Copying
// the bytes out avoids any demand on the buffer's alignment.
quint32 EmailListRowImage::word(qsizetype position) const
{
    quint32 value = 0;
    std::memcpy(&value, m_bytes.constData() + position, sizeof value);
    return qFromLittleEndian(value);
}

// `stored` counts entries in the buffer, not shown rows, and the two differ after `withChanges`.
// Field 21 of entry 2 lies (2 * 26 + 21) * 4 = 292 bytes after `m_rowsAt`.
quint32 EmailListRowImage::rowWord(qsizetype stored, int field) const
{
    return word(m_rowsAt + (stored * rowWords + field) * 4);
}

// The view points into `m_bytes` and is good only as long as that buffer lives; whoever keeps the
// text has to copy it.
QStringView EmailListRowImage::text(quint32 index) const
{
    const quint32 begin = word(m_offsetsAt + qsizetype(index) * 4);
    const quint32 end = word(m_offsetsAt + qsizetype(index + 1) * 4);
    return QStringView(reinterpret_cast<const char16_t *>(m_bytes.constData() + m_unitsAt) + begin,
                       qsizetype(end - begin));
}

std::optional<EmailListRowImage> EmailListRowImage::read(QByteArray bytes)
{
    // The header must be there in full before its first word is read.
    if (bytes.size() < headerWords * 4)
        return std::nullopt;
    EmailListRowImage image;
    image.m_bytes = std::move(bytes);
    const auto header = [&image](int index) { return image.word(qsizetype(index) * 4); };
    if (header(0) != magic || header(1) != formatVersion || header(12) != quint32(textFields))
        return std::nullopt;
    const quint64 rowCount = header(2);
    const quint64 textCount = header(3);
    const quint64 unitCount = header(4);
    // Every part's place, in 64 bits so that no count can wrap it; the parts fill the buffer exactly.
    const quint64 offsetsAt = headerWords * 4;
    const quint64 unitsAt = offsetsAt + (textCount + 1) * 4;
    const quint64 rowsAt = unitsAt + (unitCount * 2 + 3) / 4 * 4;
    const quint64 end = rowsAt + rowCount * rowWords * 4;
    // Demands equality, so a buffer that was cut short is refused and so is one with bytes left
    // over.
    if (end != quint64(image.m_bytes.size()))
        return std::nullopt;
    image.m_rowCount = qsizetype(rowCount);
    image.m_textCount = qsizetype(textCount);
    image.m_offsetsAt = qsizetype(offsetsAt);
    image.m_unitsAt = qsizetype(unitsAt);
    image.m_rowsAt = qsizetype(rowsAt);

    // The offsets start at 0, never fall and end at the unit count. Together this keeps every text
    // inside the units with a length of zero or more; two equal neighbours are an empty text.
    quint32 previous = 0;
    for (quint64 index = 0; index <= textCount; ++index) {
        const quint32 offset = image.word(qsizetype(offsetsAt + index * 4));
        if ((index == 0 && offset != 0) || offset < previous || offset > unitCount)
            return std::nullopt;
        previous = offset;
    }
    if (previous != unitCount)
        return std::nullopt;
    // An index equal to the text count would name the closing offset, which has no end after it.
    // Since the destination is itself a text, a table without texts fails here.
    const auto isText = [textCount](quint32 index) { return quint64(index) < textCount; };
    if (!isText(header(5)))
        return std::nullopt;
    for (qsizetype row = 0; row < image.m_rowCount; ++row) {
        for (int field = 0; field < textFields; ++field) {
            if (!isText(image.rowWord(row, field)))
                return std::nullopt;
        }
        if (image.rowWord(row, flagsField) & ~(unreadFlag | flaggedFlag))
            return std::nullopt;
    }
    image.m_key.destination = image.text(header(5)).toString();
    image.m_key.connections = quint64(header(6)) | quint64(header(7)) << 32;
    image.m_key.rules = quint64(header(8)) | quint64(header(9)) << 32;
    image.m_state = quint64(header(10)) | quint64(header(11)) << 32;
    // Sets the calendar that `dayTexts` uses without a null check, so no image leaves here without
    // one.
    image.showOn(Date::now(), QTimeZone::systemTimeZone());
    return image;
}

void EmailListRowImage::showOn(Date now, const QTimeZone &zone)
{
    // A new calendar rather than a change to the old one, which copies of this image may still
    // share.
    m_calendar = std::make_shared<EmailListCalendar>(zone);
    m_today = m_calendar->day(now);
}

std::optional<qint64> EmailListRowImage::shownDay() const
{
    return m_today.valid ? std::optional(m_today.number) : std::nullopt;
}

Date EmailListRowImage::storedInstant(qsizetype stored) const
{
    // Low word first, as `encode` split them; the bits then become the same double again.
    const quint64 bits = quint64(rowWord(stored, instantField)) | quint64(rowWord(stored, instantField + 1)) << 32;
    double seconds = 0;
    std::memcpy(&seconds, &bits, sizeof seconds);
    return Date(seconds);
}

std::array<QString, 3> EmailListRowImage::dayTexts(qsizetype stored) const
{
    const EmailListCalendar::Day day = m_calendar->day(storedInstant(stored));
    auto [id, title] = EmailListCalendar::section(day, m_today);
    return {std::move(id), std::move(title), EmailListCalendar::dateLabel(day, m_today)};
}

EmailListRowImage EmailListRowImage::withChanges(const QSet<QString> &changedThreadIDs,
                                                 const EmailAllMailDerivationResult &changedRows) const
{
    // Copies key, state and buffer as they are, so the result still reports the state of the
    // stored rows, and this image stays unchanged.
    EmailListRowImage patched = *this;
    patched.m_changedThreadIDs = m_changedThreadIDs;
    patched.m_changedThreadIDs.unite(changedThreadIDs);
    // Rows placed by earlier calls keep their positions, because the entries of `m_order` refer to
    // them by number. One that is replaced now stays in the list but is no longer referred to.
    QList<EmailThreadRowModel> rows;
    if (m_changedRows)
        rows = *m_changedRows;
    // Looks only at the threads of this call. Going by all changed threads would also drop rows
    // that an earlier call placed and that are still current.
    const auto changed = [&changedThreadIDs](QStringView id) { return changedThreadIDs.contains(id.toString()); };
    // The rows kept, as (instant, shown row) of this image, then the new rows merged in by date.
    QList<qint32> kept;
    kept.reserve(size());
    for (qsizetype row = 0; row < size(); ++row) {
        // Zero and above is a stored entry, below zero a changed row: -1 is row 0 and -4 is row 3,
        // as -1 - (-4) = 3.
        const qint32 source = m_order ? m_order->at(row) : qint32(row);
        const bool isChangedRow = source < 0;
        if (isChangedRow ? changedThreadIDs.contains(rows.at(-1 - source).id()) : changed(threadIDView(row)))
            continue;
        kept.append(source);
    }
    const qsizetype firstNew = rows.size();
    for (const EmailThreadRowModel &row : changedRows.rows())
        rows.append(row);
    const auto instantOf = [this, &rows](qint32 source) {
        return source < 0 ? rows.at(-1 - source)->thread->newestMessageAt : storedInstant(source);
    };
    auto order = std::make_shared<QList<qint32>>();
    order->reserve(kept.size() + rows.size() - firstNew);
    qsizetype next = firstNew;
    // Merges two sequences that must each be newest first already. On equal instants the new row
    // goes ahead: kept 50, 30 and new 40, 30 give 50, 40, new 30, kept 30.
    for (const qint32 source : std::as_const(kept)) {
        while (next < rows.size() && rows.at(next)->thread->newestMessageAt >= instantOf(source))
            order->append(qint32(-1 - next++));
        order->append(source);
    }
    // What remains is older than every kept row, or is all of the new rows when none was kept.
    while (next < rows.size())
        order->append(qint32(-1 - next++));
    // The order and the rows belong together: `changedRow` follows a negative entry into
    // `m_changedRows` without checking that it exists.
    patched.m_order = std::move(order);
    patched.m_changedRows = std::make_shared<const QList<EmailThreadRowModel>>(std::move(rows));
    return patched;
}

// Also null for a row out of range. The pointer leads into a list shared between images and lasts
// as long as one of them holds it.
const EmailThreadRowModel *EmailListRowImage::changedRow(qsizetype row) const
{
    if (!m_order || row < 0 || row >= m_order->size() || m_order->at(row) >= 0)
        return nullptr;
    return &m_changedRows->at(-1 - m_order->at(row));
}

// Does not check the range itself; `row` must be below `size()`.
QStringView EmailListRowImage::threadIDView(qsizetype row) const
{
    if (const EmailThreadRowModel *derived = changedRow(row))
        return derived->id();
    const qsizetype stored = m_order ? m_order->at(row) : row;
    return text(rowWord(stored, fieldOf(Role::ThreadIDRole)));
}

Date EmailListRowImage::instant(qsizetype row) const
{
    if (const EmailThreadRowModel *derived = changedRow(row))
        return (*derived)->thread->newestMessageAt;
    return storedInstant(m_order ? m_order->at(row) : row);
}

// A stored row's hash is read from its entry, a changed row's is computed anew on each call; both
// cover the same values and can be compared.
quint64 EmailListRowImage::rowHash(qsizetype row) const
{
    if (const EmailThreadRowModel *derived = changedRow(row))
        return rowHash(*derived);
    const qsizetype stored = m_order ? m_order->at(row) : row;
    return quint64(rowWord(stored, hashField)) | quint64(rowWord(stored, hashField + 1)) << 32;
}

QVariant EmailListRowImage::data(qsizetype row, int role) const
{
    if (row < 0 || row >= size())
        return {};
    // A changed row answers every role through the list model, its day texts included, and does
    // not use this image's calendar.
    if (const EmailThreadRowModel *derived = changedRow(row))
        return EmailThreadRowListModel::roleValue(*derived, Role(role));
    return storedData(m_order ? m_order->at(row) : row, role);
}

QVariant EmailListRowImage::storedData(qsizetype stored, int role) const
{
    const auto textOf = [this, stored](Role of) { return text(rowWord(stored, fieldOf(of))).toString(); };
    switch (Role(role)) {
    case Role::IsUnreadRole: return bool(rowWord(stored, flagsField) & unreadFlag);
    case Role::IsFlaggedRole: return bool(rowWord(stored, flagsField) & flaggedFlag);
    case Role::AttachmentCountRole: return qint64(rowWord(stored, attachmentField));
    // Made from the stored colour code on each request, as the accessibility label below is from
    // its four texts.
    case Role::AccountColorRole: return EmailAccountAccent::color(textOf(Role::AccountColorCodeRole));
    case Role::AccessibleLabelRole:
        return EmailThreadRowText::accessibilityLabel(textOf(Role::SenderLineRole), textOf(Role::SubjectRole),
                                                      textOf(Role::PreviewRole), textOf(Role::HelpTextRole));
    case Role::SectionIDRole: return dayTexts(stored)[0];
    case Role::SectionTitleRole: return dayTexts(stored)[1];
    case Role::DateLabelRole: return dayTexts(stored)[2];
    default: break;
    }
    const int field = fieldOf(Role(role));
    // A role that neither the switch nor the table knows gives an empty variant; without this test
    // `rowWord` would be asked for field -1.
    if (field < 0)
        return {};
    return textOf(Role(role));
}

// Joins neighbouring rows only, which suffices while rows come in date order: today, today,
// yesterday gives one section from row 0 with two rows and one from row 2 with one. Stored rows
// get their identifier from the calendar and changed rows from the list model, so both have to
// spell it alike or a section splits.
QList<EmailAllMailSectionModel> EmailListRowImage::sections() const
{
    QList<EmailAllMailSectionModel> sections;
    for (qsizetype row = 0; row < size(); ++row) {
        const QString id = data(row, Role::SectionIDRole).toString();
        if (!sections.isEmpty() && sections.last().id == id) {
            ++sections.last().rowCount;
            continue;
        }
        sections.append({id, data(row, Role::SectionTitleRole).toString(), row, 1});
    }
    return sections;
}

} // namespace halvic
