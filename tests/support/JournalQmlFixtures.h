#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

class QQmlEngine;

namespace halvic::test {

struct HistoryFixture;
class RecordingDiscardHost;
class FakeExportHost;

/// Gives the Qt Quick tests of the journal's views a populated view model whose workspace
/// actions only record what they were asked ("JournalFixtures" in "Halvic.TestFixtures").
class JournalQmlFixtures : public QObject
{
    Q_OBJECT
public:
    explicit JournalQmlFixtures(QObject *parent = nullptr);
    ~JournalQmlFixtures() override;

    /// A history view model over the sample entries, or over none when `empty`.
    Q_INVOKABLE QObject *history(bool empty = false);
    /// What the last history's actions were asked, in order.
    Q_INVOKABLE QStringList calls() const;
    /// A discard review of the sample provider draft; its discard fails with `failure` unless
    /// that is empty.
    Q_INVOKABLE QObject *discardReview(const QString &failure = QString());
    /// What the last discard review's host was asked, in order.
    Q_INVOKABLE QStringList discardCalls() const;
    /// The draft recovery section over a workspace that prepares one draft.
    Q_INVOKABLE QObject *exportSection();

    static void registerIn(QQmlEngine *engine);

private:
    std::unique_ptr<HistoryFixture> m_history;
    std::shared_ptr<RecordingDiscardHost> m_discardHost;
    std::unique_ptr<QObject> m_discardReview;
    std::unique_ptr<QObject> m_exportSection;
    std::unique_ptr<FakeExportHost> m_exportHost;
};

} // namespace halvic::test
