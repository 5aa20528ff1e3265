// A synthetic mailbox shaped like a person's real one, for measurements: what a uniform fixture
// makes cheap (a dozen senders, a few subject templates, texts that intern well) is here as
// varied as mail is. Deterministic: the same count and time give the same mailbox.
#include "RealisticMailbox.h"

#include "core/model/EmailFixtureData.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic::EmailFixtureData {

namespace {

/// splitmix64: the same numbers on every platform and library, unlike the standard engines'
/// distributions.
class RealisticMailRandom
{
public:
    explicit RealisticMailRandom(quint64 seed)
        : m_state(seed)
    {
    }
    // Each call moves the state by a fixed step and returns a scrambled copy of it. The other
    // draws are built on this one, so a draw added, dropped or moved changes all later mail. Only
    // below() with a bound of 1 or less takes no number.
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// 0 <= value < bound.
    qint64 below(qint64 bound) { return bound <= 1 ? 0 : qint64(next() % quint64(bound)); }
    /// 0 <= value < 1.
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Takes one draw whatever the probability. unit() keeps 53 bits of it and divides by 2^53, so
    // it stays under 1: chance(0) is never true and chance(1) always is.
    bool chance(double probability) { return unit() < probability; }
    template<typename List>
    const auto &pick(const List &list)
    {
        // The list must not be empty: below(0) answers 0 and the index would then read past the
        // end.
        return list[std::size_t(below(qint64(std::size(list))))];
    }
    /// Mostly small positions, a long tail of large ones, as senders are met in a mailbox.
    qint64 skewed(qint64 bound, double power)
    {
        // A power above 1 pulls values to the front: with bound 560 and power 2.5 a draw of 0.5
        // gives 560 * 0.177, cut to 98, so about half the picks fall in the first 99 positions.
        // The min() covers a product that rounds up to the bound; a bound of 0 would give -1.
        return std::min(bound - 1, qint64(double(bound) * std::pow(unit(), power)));
    }

private:
    quint64 m_state;
};

// Order and length of this table and the ones after it are part of the result: entries are chosen
// by a number modulo the size, so an insertion renames senders or changes texts.
constexpr std::array realisticFirstNames{
    u"Ada",    u"Aiko",   u"Alejandro", u"Amara",  u"Anders", u"Anika", u"Bea",    u"Benedikt", u"Camille", u"Carlos",
    u"Chen",   u"Dalia",  u"Daniel",    u"Dmitri", u"Elif",   u"Emeka", u"Esther", u"Farah",    u"Felix",   u"Freya",
    u"Giulia", u"Hamid",  u"Hannah",    u"Ines",   u"Isaac",  u"Jana",  u"Jasper", u"Kaito",    u"Karin",   u"Leila",
    u"Lucas",  u"Maeve",  u"Marek",     u"Mateo",  u"Mei",    u"Nadia", u"Niklas", u"Noor",     u"Olga",    u"Oren",
    u"Priya",  u"Rafael", u"Rosa",      u"Sander", u"Sofia",  u"Tariq", u"Yara",   u"Zoltan"};
constexpr std::array realisticLastNames{
    u"Abbasi",   u"Andersson", u"Baptiste",  u"Becker",     u"Castillo", u"Chowdhury", u"Costa",   u"Dubois",
    u"Eriksen",  u"Fischer",   u"Fonseca",   u"Garcia",     u"Haddad",   u"Hansen",    u"Ivanova", u"Jansen",
    u"Kowalski", u"Kim",       u"Lambert",   u"Lindqvist",  u"Marino",   u"Mensah",    u"Moreau",  u"Nakamura",
    u"Novak",    u"Okafor",    u"Olsen",     u"Petrov",     u"Quinn",    u"Rahman",    u"Rossi",   u"Sato",
    u"Schmidt",  u"Silva",     u"Takahashi", u"Tanaka",     u"Uddin",    u"Varga",     u"Wagner",  u"Weber",
    u"Wojcik",   u"Yilmaz",    u"Zhang",     u"Zimmermann", u"Moretti",  u"Brennan",   u"Dahl",    u"Kovac"};
constexpr std::array realisticNameWords{
    u"north",   u"harbor",  u"meridian", u"lattice", u"quarry",  u"orchard", u"beacon", u"summit",
    u"willow",  u"granite", u"delta",    u"fjord",   u"copper",  u"cedar",   u"atlas",  u"ember",
    u"prism",   u"nimbus",  u"vertex",   u"juniper", u"basalt",  u"lumen",   u"tidal",  u"aurora",
    u"kestrel", u"sable",   u"cobalt",   u"harvest", u"pioneer", u"meadow",  u"falcon", u"coral",
    u"ridge",   u"alder",   u"onyx",     u"marlin",  u"zephyr",  u"spruce"};
constexpr std::array realisticNameTails{
    u"works", u"labs",  u"bank", u"air",    u"market",    u"health",     u"energy", u"travel", u"books",  u"media",
    u"foods", u"cloud", u"home", u"mobile", u"insurance", u"outfitters", u"studio", u"post",   u"school", u"club"};
constexpr std::array realisticTopLevels{u"example", u"example.com", u"example.org",   u"example.net",
                                        u"test",    u"invalid",     u"example.co.uk", u"example.de"};
// A word listed twice, such as `draft` or `return`, comes up twice as often; removing the repeat
// would also change the other picks from the table.
constexpr std::array realisticWords{
    u"quarterly", u"budget",    u"review",    u"draft",        u"proposal",    u"meeting",    u"notes",
    u"agenda",    u"follow-up", u"contract",  u"invoice",      u"schedule",    u"update",     u"launch",
    u"design",    u"feedback",  u"timeline",  u"roadmap",      u"hiring",      u"onboarding", u"travel",
    u"flight",    u"hotel",     u"booking",   u"dinner",       u"weekend",     u"school",     u"parents",
    u"birthday",  u"party",     u"photos",    u"garden",       u"apartment",   u"lease",      u"renovation",
    u"plumber",   u"insurance", u"claim",     u"doctor",       u"appointment", u"results",    u"prescription",
    u"volunteer", u"choir",     u"rehearsal", u"concert",      u"tickets",     u"museum",     u"exhibition",
    u"library",   u"book",      u"chapter",   u"edits",        u"manuscript",  u"deadline",   u"conference",
    u"talk",      u"slides",    u"abstract",  u"submission",   u"grant",       u"report",     u"dataset",
    u"analysis",  u"benchmark", u"release",   u"candidate",    u"regression",  u"fix",        u"migration",
    u"database",  u"server",    u"outage",    u"incident",     u"postmortem",  u"security",   u"audit",
    u"password",  u"account",   u"statement", u"payment",      u"refund",      u"order",      u"shipment",
    u"delivery",  u"return",    u"warranty",  u"subscription", u"renewal",     u"membership", u"newsletter",
    u"digest",    u"summary",   u"weekly",    u"monthly",      u"annual",      u"planning",   u"offsite",
    u"workshop",  u"training",  u"course",    u"lecture",      u"homework",    u"exam",       u"thesis",
    u"defense",   u"committee", u"minutes",   u"board",        u"vote",        u"policy",     u"draft",
    u"second",    u"final",     u"revised",   u"urgent",       u"quick",       u"question",   u"about",
    u"the",       u"for",       u"with",      u"our",          u"your",        u"next",       u"this",
    u"last",      u"new",       u"shared",    u"team",         u"project",     u"client",     u"vendor",
    u"partner",   u"north",     u"office",    u"kitchen",      u"bicycle",     u"car",        u"repair",
    u"estimate",  u"quote",     u"pricing",   u"discount",     u"sale",        u"catalog",    u"recipe",
    u"running",   u"marathon",  u"hike",      u"camping",      u"ferry",       u"train",      u"visa",
    u"passport",  u"embassy",   u"tax",       u"return",       u"receipt"};
constexpr std::array realisticUserLabels{u"Work",           u"Family",  u"Receipts", u"Travel", u"Projects/Atlas",
                                         u"Projects/Cedar", u"Finance", u"School",   u"Health", u"Home",
                                         u"Clubs",          u"Later",   u"Reading",  u"Taxes",  u"Friends"};
constexpr std::array realisticCategories{u"category:personal", u"category:updates", u"category:promotions",
                                         u"category:social", u"category:forums"};
constexpr std::array realisticExtensions{u".pdf", u".docx", u".xlsx", u".png",  u".jpg",
                                         u".ics", u".zip",  u".csv",  u".pptx", u".txt"};

struct RealisticAccount
{
    QString id;
    MailProvider provider;
    QString ownMailbox;
    QString inboxFolder;
};

// Built once and never moved, so threads can keep pointers to an account. The first account gets
// about 80% of the threads, and realisticMailboxConnections() matches its addresses and colours to
// this order.
const std::array<RealisticAccount, 2> &realisticAccounts()
{
    static const std::array<RealisticAccount, 2> accounts{{
        {u"realistic-personal"_s, MailProvider::gmail, u"Sam Rivera <sam.rivera@personal.example>"_s,
         u"folder:gmail:realistic-personal:INBOX"_s},
        {u"realistic-work"_s, MailProvider::outlook, u"Rivera, Sam <srivera@worksite.example.com>"_s,
         u"folder:outlook:realistic-work:Inbox"_s},
    }};
    return accounts;
}

struct RealisticSender
{
    QString mailbox;
    /// Newsletters, notifications and no-reply senders: seldom answered, seldom more than one
    /// message to a thread.
    bool generic = false;
};

// Only the first character changes: `follow-up` becomes `Follow-up`, not `Follow-Up`. An empty
// word stays empty.
QString realisticCapitalised(QStringView word)
{
    return word.left(1).toString().toUpper() + word.mid(1).toString();
}

/// Hundreds of people and organisations over hundreds of domains, in every form a From line
/// takes: a display name and address, a quoted "Last, First", a bare address, a no-reply one.
QList<RealisticSender> realisticSenders()
{
    // A fixed seed of its own, apart from the mailbox's: every mailbox size gets the same senders.
    RealisticMailRandom random(0x5EED5E4D);
    QStringList personalDomains;
    // Two domains for each word, such as `northmail.example` and `north-works.test`: 76 entries
    // for 560 people, so many people share a domain.
    for (const auto word : realisticNameWords) {
        personalDomains.append(QString::fromUtf16(word) + u"mail."_s
                               + QString::fromUtf16(random.pick(realisticTopLevels)));
        personalDomains.append(QString::fromUtf16(word) + u'-' + QString::fromUtf16(random.pick(realisticNameTails))
                               + u'.' + QString::fromUtf16(random.pick(realisticTopLevels)));
    }
    QList<RealisticSender> senders;
    for (qsizetype person = 0; person < 560; ++person) {
        const QString first = QString::fromUtf16(realisticFirstNames[std::size_t(person) % realisticFirstNames.size()]);
        // Both tables have 48 names. Adding person / 48 shifts the surname by one on each pass
        // through the first names: person 0 is Ada Abbasi, person 48 has (336 + 1) % 48 = 1 and is
        // Ada Andersson. No full name repeats within the 560 people.
        const QString last =
            QString::fromUtf16(realisticLastNames[std::size_t(person * 7 + person / 48) % realisticLastNames.size()]);
        const QString domain = personalDomains.at(random.below(personalDomains.size()));
        // About six in ten get a plain display name with first.last as the address, one in ten the
        // quoted form, and three in ten a bare address such as `adaabb42` at the domain: first
        // name, three letters of the surname and a number below 100.
        const qint64 form = random.below(10);
        if (form < 6) {
            senders.append(
                {first + u' ' + last + u" <"_s + first.toLower() + u'.' + last.toLower() + u'@' + domain + u'>'});
        } else if (form < 7) {
            senders.append({u"\""_s + last + u", "_s + first + u"\" <"_s + first.left(1).toLower() + last.toLower()
                            + u'@' + domain + u'>'});
        } else {
            senders.append(
                {first.toLower() + last.left(3).toLower() + QString::number(random.below(100)) + u'@' + domain});
        }
    }
    // Organisations must stay behind all people in the list: realisticMailboxSnapshot() counts the
    // entries that are not generic, and realisticThread() takes that count as the index of the
    // first organisation.
    for (qsizetype organisation = 0; organisation < 200; ++organisation) {
        const QStringView word = realisticNameWords[std::size_t(organisation) % realisticNameWords.size()];
        const QStringView tail =
            realisticNameTails[std::size_t(organisation * 3 + organisation / 38) % realisticNameTails.size()];
        const QString brand = realisticCapitalised(word) + u' ' + realisticCapitalised(tail);
        const QString domain =
            word.toString() + tail.toString() + u'.' + QString::fromUtf16(random.pick(realisticTopLevels));
        switch (random.below(5)) {
        case 0: senders.append({brand + u" <no-reply@"_s + domain + u'>', true}); break;
        case 1: senders.append({brand + u" Support <support@help."_s + domain + u'>', true}); break;
        case 2: senders.append({u"notifications@"_s + domain, true}); break;
        case 3: senders.append({u"The "_s + brand + u" Team <newsletter@news."_s + domain + u'>', true}); break;
        default: senders.append({brand + u" <hello@"_s + domain + u'>', true}); break;
        }
    }
    return senders;
}

QString realisticPhrase(RealisticMailRandom &random, qint64 minWords, qint64 maxWords)
{
    // Both limits are included: 2 to 8 words is 2 + below(7).
    const qint64 words = minWords + random.below(maxWords - minWords + 1);
    QString text;
    for (qint64 w = 0; w < words; ++w) {
        if (w > 0)
            text += u' ';
        text += QString::fromUtf16(random.pick(realisticWords));
    }
    return text;
}

QString realisticSubject(RealisticMailRandom &random, bool generic)
{
    if (generic) {
        switch (random.below(5)) {
        case 0: return u"Your order #"_s + QString::number(100000 + random.below(900000)) + u" has shipped"_s;
        case 1: return u"Receipt "_s + QString::number(random.below(99999)) + u": "_s + realisticPhrase(random, 1, 4);
        case 2: return realisticCapitalised(realisticPhrase(random, 3, 9)) + u" — this week"_s;
        case 3: return u"Security alert: "_s + realisticPhrase(random, 2, 6);
        default: return realisticCapitalised(realisticPhrase(random, 4, 11));
        }
    }
    // Four of the six values fall to the default, so about two thirds of people's subjects are
    // plain phrases. Invitations name a day from 1 to 28, which every month has, and an hour from
    // 8 to 17.
    switch (random.below(6)) {
    case 0:
        return u"["_s + QString::fromUtf16(random.pick(realisticNameWords)) + u"] "_s + realisticPhrase(random, 2, 8);
    case 1:
        return u"Invitation: "_s + realisticCapitalised(realisticPhrase(random, 2, 5)) + u" @ "_s
            + QString::number(1 + random.below(28)) + u" "_s + QString::number(8 + random.below(10)) + u":00"_s;
    default: return realisticCapitalised(realisticPhrase(random, 2, 12));
    }
}

/// A preview of `minWords` to `maxWords` words in sentences, as a provider cuts one.
QString realisticPreview(RealisticMailRandom &random, qint64 minWords, qint64 maxWords)
{
    const qint64 words = minWords + random.below(maxWords - minWords + 1);
    QString text;
    qint64 sentence = 0;
    for (qint64 w = 0; w < words; ++w) {
        const QString word = QString::fromUtf16(random.pick(realisticWords));
        if (sentence == 0)
            text += realisticCapitalised(word);
        else
            text += word;
        ++sentence;
        // No separator follows the last word, which gets the closing full stop. A sentence may end
        // only from its fifth word on, then with an 18% chance at each word; four in five of these
        // endings are full stops, the rest question marks.
        if (w + 1 < words) {
            if (sentence > 4 && random.chance(0.18)) {
                text += random.chance(0.8) ? u". "_s : u"? "_s;
                sentence = 0;
            } else {
                text += random.chance(0.08) ? u", "_s : u" "_s;
            }
        }
    }
    return text + u'.';
}

/// How many messages a thread holds: most one, a long tail up to dozens.
qint64 realisticThreadSize(RealisticMailRandom &random, bool generic)
{
    if (generic)
        return random.chance(0.93) ? 1 : 2;
    // One draw decides the band: 50% of the threads hold one message, 20% two, 14% three or four,
    // 11% five to nine, 4.5% ten to 24 and 0.5% 25 to 60. For example 0.90 falls in the fourth
    // band and gives 5 + below(5).
    const double u = random.unit();
    if (u < 0.50)
        return 1;
    if (u < 0.70)
        return 2;
    if (u < 0.84)
        return 3 + random.below(2);
    if (u < 0.95)
        return 5 + random.below(5);
    if (u < 0.995)
        return 10 + random.below(15);
    return 25 + random.below(36);
}

QString realisticHex(RealisticMailRandom &random, int digits)
{
    // Setting the top bit guarantees 16 hex digits, so right() has enough to cut from for any
    // width up to 16. A draw of 1 gives 8000000000000001 instead of a lone 1.
    return QString::number(random.next() | (quint64(1) << 63), 16).right(digits);
}

QStringList realisticAttachments(RealisticMailRandom &random)
{
    QStringList names;
    const qint64 count = random.chance(0.8) ? 1 : 2 + random.below(3);
    for (qint64 a = 0; a < count; ++a) {
        names.append(realisticPhrase(random, 1, 3).replace(u' ', u'-') + u'-' + QString::number(random.below(1000))
                     + QString::fromUtf16(random.pick(realisticExtensions)));
    }
    return names;
}

/// What every message of one thread shares. The order of the draws is the mailbox's: the same
/// count and time must give the same mail as before.
struct RealisticThread
{
    // Points into the caller's sender list, which must outlive the thread and not change
    // meanwhile.
    const RealisticSender *starter = nullptr;
    const RealisticAccount *account = nullptr;
    qint64 size = 0;
    QString subject;
    QString key;
    bool recent = false;
    bool flagged = false;
    QStringList labels;
    /// Colleagues and friends who join the conversation.
    QList<qsizetype> others;
};

QStringList realisticThreadLabels(RealisticMailRandom &random, const RealisticThread &thread, bool inInbox)
{
    const RealisticAccount &account = *thread.account;
    QStringList labels;
    if (inInbox) {
        labels << u"inbox"_s << u"folder-role:inbox"_s << u"folder-name:inbox"_s << account.inboxFolder;
    } else {
        labels << u"archive"_s << u"folder-role:archive"_s;
    }
    labels << account.id << u"account:"_s + account.id;
    // Only the Gmail account has categories. A generic sender costs one more draw here than a
    // person.
    if (account.provider == MailProvider::gmail)
        labels.append(QString::fromUtf16(thread.starter->generic ? realisticCategories[1 + std::size_t(random.below(2))]
                                                                 : realisticCategories[0]));
    if (random.chance(0.25))
        labels.append(QString::fromUtf16(random.pick(realisticUserLabels)));
    if (thread.flagged)
        labels.append(u"starred"_s);
    return labels;
}

RealisticThread realisticThread(RealisticMailRandom &random, const QList<RealisticSender> &senders, qsizetype people,
                                qint64 index, qint64 remaining)
{
    RealisticThread thread;
    const bool fromOrganisation = random.chance(0.45);
    // Indexes below `people` are persons, the rest organisations. With 560 people and 200
    // organisations, power 2.0 and a draw of 0.5 give 560 + 50 = 610. The front of each part is
    // picked most often, so a minority of the senders starts much of the mail.
    const qsizetype senderIndex = fromOrganisation ? people + qsizetype(random.skewed(senders.size() - people, 2.0))
                                                   : qsizetype(random.skewed(people, 2.5));
    thread.starter = &senders.at(senderIndex);
    thread.account = random.chance(0.8) ? &realisticAccounts()[0] : &realisticAccounts()[1];
    // Capped so that the last thread cannot pass the wanted count: with 3 messages left, a thread
    // of 12 becomes 3. The caller's loop keeps `remaining` at 1 or more.
    thread.size = std::min(realisticThreadSize(random, thread.starter->generic), remaining);
    thread.subject = realisticSubject(random, thread.starter->generic);
    thread.key = realisticHex(random, 16);
    // The first 3,000 threads planned count as recent: about 80% of them sit in the inbox against
    // 22% of the rest, and appendRealisticThread() leaves 30% of their messages unread against 2%.
    thread.recent = index < 3000;
    const bool inInbox = random.chance(thread.recent ? 0.8 : 0.22);
    thread.flagged = random.chance(0.03);
    // Reads the thread's starter, account and flag, so these must be set before it.
    thread.labels = realisticThreadLabels(random, thread, inInbox);
    // The number of others, 0 to 2, is drawn once when the loop starts. The same person may be
    // picked twice and may also be the starter.
    for (qint64 k = random.below(3); k > 0; --k)
        thread.others.append(qsizetype(random.skewed(people, 2.5)));
    return thread;
}

/// The `position`th message of the thread, without its date and flags; `sentReply` tells whether
/// the mailbox's owner wrote it.
EmailMessageProjection realisticMessage(RealisticMailRandom &random, const RealisticThread &thread,
                                        const QList<RealisticSender> &senders, qint64 position,
                                        const QString &previousProviderId, bool &sentReply)
{
    const RealisticSender &starter = *thread.starter;
    const RealisticAccount &account = *thread.account;
    EmailMessageProjection m;
    // The first message never comes from the owner, and generic senders never get an answer. The
    // draw stands last in the condition, so it is taken only where a reply is possible; swapping
    // the terms would change all later mail.
    sentReply = position > 0 && !starter.generic && random.chance(0.35);
    // A received message after the first is the starter's with a 50% chance and otherwise from one
    // of the others; in a thread without others it is the starter's.
    const QString &from = sentReply ? account.ownMailbox
        : (position == 0 || thread.others.isEmpty() || random.chance(0.5))
        ? starter.mailbox
        : senders.at(thread.others.at(random.below(thread.others.size()))).mailbox;
    const QString providerId = realisticHex(random, 16);
    m.id = toRaw(account.provider) + u':' + account.id + u':' + thread.key + u':' + providerId;
    m.provider = account.provider;
    m.accountId = account.id;
    m.providerMessageId = providerId;
    m.providerThreadId = thread.key;
    if (!previousProviderId.isEmpty())
        m.inReplyToProviderMessageId = previousProviderId;
    m.sender = from;
    m.recipients = {sentReply ? starter.mailbox : account.ownMailbox};
    for (const qsizetype other : std::as_const(thread.others)) {
        if (random.chance(0.5))
            m.ccRecipients.append(senders.at(other).mailbox);
    }
    // The prefix goes before the thread's own subject, not the previous message's, so prefixes do
    // not pile up in long threads.
    m.subject = position == 0 ? thread.subject : (random.chance(0.9) ? u"Re: "_s : u"Fwd: "_s) + thread.subject;
    m.snippet = realisticPreview(random, 12, 40);
    // A share of the mail is HTML: its preview is read from the body, longer than the
    // provider's snippet and different from it.
    const bool html = starter.generic ? random.chance(0.85) : random.chance(0.2);
    if (html) {
        const QString body = m.snippet.toString() + u' ' + realisticPreview(random, 20, 60);
        m.bodyPreview = EmailCompactText(body);
    } else {
        m.bodyPreview = EmailCompactText::sharing(m.snippet);
    }
    // The owner's replies do not take the thread's inbox, archive, category or user labels.
    m.labels =
        sentReply ? QStringList{u"sent"_s, u"folder-role:sent"_s, u"folder-name:sent"_s, account.id} : thread.labels;
    return m;
}

/// Appends the thread's messages from the oldest to the newest, hours or days apart (the thread
/// is dated by its newest), and returns the age of its newest in seconds.
double appendRealisticThread(RealisticMailRandom &random, const RealisticThread &thread,
                             const QList<RealisticSender> &senders, Date now, double startAge,
                             ChunkedList<EmailMessageProjection> &messages)
{
    // Age of the first message: ten minutes for each message and, only where there are several, up
    // to two days more. With startAge 60, three messages and a draw of 0.5 this gives 60 + 1800 +
    // 86400 = 88260 seconds.
    double age = startAge + 600.0 * double(thread.size) + random.unit() * 172800.0 * double(thread.size > 1);
    QString previousProviderId;
    for (qint64 j = 0; j < thread.size; ++j) {
        bool sentReply = false;
        EmailMessageProjection m = realisticMessage(random, thread, senders, j, previousProviderId, sentReply);
        // Taken now because `m` is moved into the list at the end of the round.
        previousProviderId = m.providerMessageId.toString();
        // The first message keeps the starting age. Each later one loses at least five minutes;
        // the random part is up to two hours in 70% of the cases and up to two days in the others.
        // From 88260, a draw of 0.5 in the short range subtracts 300 + 3600 and leaves 84360.
        age -= j == 0 ? 0.0 : 300.0 + random.unit() * (random.chance(0.7) ? 7200.0 : 172800.0);
        // The steps can add up to more than the thread's span, so the age used for the date is
        // held at startAge: messages that would be newer share that one time.
        m.receivedAt = now.addingSeconds(-std::max(age, startAge));
        m.isUnread = random.chance(thread.recent ? 0.3 : 0.02);
        m.isFlagged = thread.flagged;
        if (m.isUnread && !sentReply)
            m.labels.append(u"unread"_s);
        m.hasAttachments = random.chance(thread.starter->generic ? 0.06 : 0.14);
        if (m.hasAttachments) {
            m.attachmentHints = realisticAttachments(random);
            m.labels.append(u"has-attachment"_s);
        }
        messages.append(std::move(m));
    }
    return age;
}

EmailSyncRun realisticSyncRun(Date now)
{
    EmailSyncRun run;
    run.id = u"realistic-fixture:gmail"_s;
    run.provider = MailProvider::gmail;
    run.accountId = realisticAccounts()[0].id;
    run.status = EmailSyncStatus::idle;
    run.startedAt = now;
    run.progressMessage = u"Synthetic mailbox for measurements."_s;
    return run;
}

} // namespace

// Plans one thread at a time and appends its messages until the wanted count is reached, then
// groups them with assembleThreads(). A count of 0 or less is treated as 1, so the mailbox is
// never empty.
EmailWorkspaceSnapshot realisticMailboxSnapshot(qint64 messageCount, Date now)
{
    const qint64 wanted = std::max<qint64>(messageCount, 1);
    const QList<RealisticSender> senders = realisticSenders();
    // People write most of what is answered; organisations most of what comes in.
    const qsizetype people = std::count_if(senders.cbegin(), senders.cend(), [](const auto &s) { return !s.generic; });
    // The count is part of the seed, so a mailbox of 1,000 is not the beginning of one of 2,000.
    // `now` is not: another time moves the dates but leaves the senders, texts and thread sizes
    // the same.
    RealisticMailRandom random(0xA11A11ull ^ quint64(wanted));
    ChunkedList<EmailMessageProjection> messages;
    messages.reserve(wanted);
    // About five years of mail at 100,000 messages: threads start a few minutes to hours apart,
    // newest first.
    double startAge = 60.0;
    for (qint64 thread = 0; messages.size() < wanted; ++thread) {
        const RealisticThread planned = realisticThread(random, senders, people, thread, wanted - messages.size());
        const double oldest = appendRealisticThread(random, planned, senders, now, startAge, messages);
        startAge = oldest + 60.0 + random.unit() * 3000.0;
    }
    // Grouped before the next line moves the messages away.
    ChunkedList<EmailThreadProjection> threads = assembleThreads(messages);
    return EmailWorkspaceSnapshot::make(std::move(messages), std::move(threads), {}, {realisticSyncRun(now)}, now);
}

QList<EmailBackendAccount> realisticMailboxConnections(Date now)
{
    QList<EmailBackendAccount> connections;
    // Matched by index to realisticAccounts(), as are the colours: a third account needs an entry
    // in both arrays. The addresses repeat those inside each account's ownMailbox, so a change
    // belongs in both places.
    const std::array<QString, 2> addresses{u"sam.rivera@personal.example"_s, u"srivera@worksite.example.com"_s};
    const std::array<QString, 2> colours{u"blue"_s, u"teal"_s};
    for (std::size_t a = 0; a < realisticAccounts().size(); ++a) {
        const RealisticAccount &account = realisticAccounts()[a];
        connections.append({account.id, account.provider, toRaw(account.provider), addresses[a], std::nullopt,
                            u"connected"_s, now, std::nullopt, std::nullopt, std::nullopt, 0, false, colours[a]});
    }
    return connections;
}

} // namespace halvic::EmailFixtureData
