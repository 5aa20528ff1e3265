/*
 * Builds view models over test doubles and hands them to QML as bare pointers. Each factory call
 * replaces its predecessor, so a pointer from an earlier call dangles after the next one of the
 * same kind. The call lists read the double behind the latest model and are empty until one has
 * been made.
 */
#include "JournalQmlFixtures.h"

#include "commands/HistoryFixture.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "drafts/DraftExportFixture.h"

#include <QtQml/QQmlEngine>

namespace halvic::test {

JournalQmlFixtures::JournalQmlFixtures(QObject *parent)
    : QObject(parent)
{
}

JournalQmlFixtures::~JournalQmlFixtures()
{
    // The section listens to its host: it goes first.
    m_exportSection.reset();
}

QObject *JournalQmlFixtures::history(bool empty)
{
    m_history = std::make_unique<HistoryFixture>(empty ? QList<EmailMailCommandEntry>() : sampleHistory());
    // The unique_ptr owns the object: without this the QML engine could collect a parentless
    // object that the fixture deletes as well.
    QQmlEngine::setObjectOwnership(m_history->history.get(), QQmlEngine::CppOwnership);
    return m_history->history.get();
}

QStringList JournalQmlFixtures::calls() const
{
    return m_history ? m_history->actions->calls : QStringList();
}

QObject *JournalQmlFixtures::discardReview(const QString &failure)
{
    m_discardHost = std::make_shared<RecordingDiscardHost>();
    m_discardHost->connections = {connection(u"acct-9"_s, u"sender@example.com"_s, u"Sender"_s)};
    if (!failure.isEmpty())
        m_discardHost->failure = failure;
    m_discardReview = std::make_unique<EmailDraftDiscardReviewViewModel>(sampleReview(), m_discardHost);
    QQmlEngine::setObjectOwnership(m_discardReview.get(), QQmlEngine::CppOwnership);
    return m_discardReview.get();
}

QStringList JournalQmlFixtures::discardCalls() const
{
    return m_discardHost ? m_discardHost->calls : QStringList();
}

QObject *JournalQmlFixtures::exportSection()
{
    // Here too the section goes before its host; assigning the new host first would destroy the
    // one the old section still uses.
    m_exportSection.reset();
    m_exportHost = std::make_unique<FakeExportHost>();
    m_exportSection = std::make_unique<EmailDraftExportSettingsViewModel>(m_exportHost.get());
    QQmlEngine::setObjectOwnership(m_exportSection.get(), QQmlEngine::CppOwnership);
    return m_exportSection.get();
}

void JournalQmlFixtures::registerIn(QQmlEngine *engine)
{
    auto *fixtures = new JournalQmlFixtures(engine);
    qmlRegisterSingletonInstance("Halvic.TestFixtures", 1, 0, "JournalFixtures", fixtures);
}

} // namespace halvic::test
