/*
 * Tests how a readable sender name is derived from a raw sender string. The parts are tested one
 * by one: the brand taken from the address's domain, the check for role names such as "Support",
 * and the pattern that finds the domain. The displayName rows then show them combined: a personal
 * name is used as it is, a generic or absent one gives way to the brand, and text without a brand
 * is kept, or replaced by the fallback if blank.
 */
#include "core/text/EmailSenderName.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

class TstEmailSenderName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void domainBrand_data();
    void domainBrand();
    void genericNames_data();
    void genericNames();
    void displayName_data();
    void displayName();
    void domainPatternFindsTheDomain();
};

void TstEmailSenderName::domainBrand_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("expected"); // null: no brand

    QTest::newRow("generic first label skipped") << u"news@mail.example-shop.com"_s << u"Example Shop"_s;
    // No label here is accepted as a brand, so the leftmost one, "updates", is used instead of
    // returning nothing.
    QTest::newRow("all generic: first label") << u"a@updates.news.com"_s << u"Updates"_s;
    QTest::newRow("no address") << u"Just a name"_s << QString();
    QTest::newRow("address in angle brackets, upper case") << u"Bob <bob@EXAMPLE.ORG>"_s << u"Example"_s;
    QTest::newRow("first address wins") << u"a@first.com, b@second.com"_s << u"First"_s;
    // Going leftwards from com, "example" is the first label that is not generic, so acme-corp is
    // never reached.
    QTest::newRow("deep domain walks from the right") << u"x@eu.mail.acme-corp.example.com"_s << u"Example"_s;
    // A country's registry label is no brand: every shop under .co.uk would be named "Co".
    QTest::newRow("registry label of a country skipped") << u"x@eu.mail.acme-corp.co.uk"_s << u"Acme Corp"_s;
    // Both au and the com before it are passed over, which leaves "shop"; news, further left, is
    // not reached.
    QTest::newRow("generic label left of the registry's") << u"a@news.shop.com.au"_s << u"Shop"_s;
    QTest::newRow("only the registry's and the country's: first label") << u"a@co.uk"_s << u"Co"_s;
    // Under com, "co" is a brand like any other; it is skipped as a registry label only before a
    // country's suffix, as in co.uk.
    QTest::newRow("a name like a registry label under a longer suffix") << u"a@mail.co.com"_s << u"Co"_s;
    QTest::newRow("empty labels dropped") << u"x@acme..com"_s << u"Acme"_s;
    // Only the first letter ends up upper case, so capitals inside the label are lost.
    QTest::newRow("mixed-case label") << u"x@MyBrand.io"_s << u"Mybrand"_s;
}

void TstEmailSenderName::domainBrand()
{
    QFETCH(QString, sender);
    QFETCH(QString, expected);
    const std::optional<QString> brand = senderDomainBrand(sender);
    // A null expected string stands for an empty optional. In the other branch value_or() puts a
    // visible marker in place of a missing brand, so the comparison fails with readable text.
    if (expected.isNull())
        QCOMPARE(brand, std::nullopt);
    else
        QCOMPARE(brand.value_or(u"<none>"_s), expected);
}

void TstEmailSenderName::genericNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("generic");

    QTest::newRow("role") << u"Support"_s << true;
    QTest::newRow("quoted with address") << u"\"No-Reply\" <noreply@example.com>"_s << true;
    QTest::newRow("spaced, upper case") << u"  DO NOT REPLY "_s << true;
    QTest::newRow("punctuation runs") << u"do_not__reply!"_s << true;
    QTest::newRow("person") << u"Alice"_s << false;
    // The whole name has to be a role; containing a role word is not enough.
    QTest::newRow("role with more words") << u"Support Team"_s << false;
    QTest::newRow("empty") << u""_s << false;
}

void TstEmailSenderName::genericNames()
{
    QFETCH(QString, name);
    QFETCH(bool, generic);
    QCOMPARE(isGenericSenderName(name), generic);
}

void TstEmailSenderName::displayName_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("expected");

    QTest::newRow("name part") << u"Alice <alice@example.com>"_s << 80 << u"Alice"_s;
    QTest::newRow("generic name part gives the brand") << u"Support <help@shop.com>"_s << 80 << u"Shop"_s;
    QTest::newRow("bare address gives the brand") << u"someone@example.org"_s << 80 << u"Example"_s;
    QTest::newRow("empty sender gives the fallback") << u"  \n "_s << 80 << u"Unknown"_s;
    // The quotes remain in the shown name, although the check for generic names looks past them.
    QTest::newRow("quotes stay") << u"\"Alice Smith\" <a@b.com>"_s << 80 << u"\"Alice Smith\""_s;
    QTest::newRow("nothing before the bracket") << u"<alice@acme.com>"_s << 80 << u"Acme"_s;
    // There is no domain to take a brand from, so the role name itself is kept in preference to
    // the fallback "Unknown".
    QTest::newRow("generic role without a brand") << u"Support"_s << 80 << u"Support"_s;
    QTest::newRow("name collapsed") << u"  Alice \t  Smith  "_s << 80 << u"Alice Smith"_s;
    // With a cap of 5 the name keeps four characters and gains three dots. The result is seven
    // characters long, so maxLength does not bound the whole string.
    QTest::newRow("name capped") << u"Alexandria Quartermaine <a@b.com>"_s << 5 << u"Alex..."_s;
    QTest::newRow("role address gives the brand") << u"noreply@mail.stripe.com"_s << 80 << u"Stripe"_s;
    // A domain without a dot gives no brand, so the text is shown unchanged.
    QTest::newRow("malformed address kept as text") << u"someone@localhost"_s << 80 << u"someone@localhost"_s;
}

void TstEmailSenderName::displayName()
{
    QFETCH(QString, sender);
    QFETCH(int, maxLength);
    QFETCH(QString, expected);
    QCOMPARE(senderDisplayName(sender, u"Unknown"_s, maxLength), expected);
}

void TstEmailSenderName::domainPatternFindsTheDomain()
{
    const QRegularExpression *pattern = senderDomainRegex();
    QVERIFY(pattern);
    // The doubled @ and the closing bracket must both stay outside the capture, which keeps the
    // capitals as written.
    const QRegularExpressionMatch match = pattern->match(u"a@@Mail.Example.COM>"_s);
    QVERIFY(match.hasMatch());
    QCOMPARE(match.captured(1), u"Mail.Example.COM"_s);
    QCOMPARE(senderDomainRegex(), pattern); // built once, then shared
}

QTEST_GUILESS_MAIN(TstEmailSenderName)
#include "tst_EmailSenderName.moc"
