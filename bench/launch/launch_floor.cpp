// The floor of the launch benchmark: a bare QML window that lists the same number of rows as the
// app, from memory, with nothing else. It prints the wall-clock time (nanoseconds since the
// epoch) of the first frame that shows rows and quits; bench/launch.py subtracts the moment it
// started the process.
#include <QtCore/QAbstractListModel>
#include <QtCore/QDateTime>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQuick/QQuickWindow>

#include <chrono>
#include <cstdio>

namespace {

class Rows : public QAbstractListModel
{
public:
    explicit Rows(int count)
    {
        m_subjects.reserve(count);
        m_senders.reserve(count);
        for (int i = 0; i < count; ++i) {
            m_subjects.append(QStringLiteral("Fixture thread %1: approve launch checklist").arg(i));
            m_senders.append(QStringLiteral("Sender %1 <sender%1@example.invalid>").arg(i % 12));
        }
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_subjects.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        return role == Qt::UserRole + 1 ? m_senders.at(index.row()) : m_subjects.at(index.row());
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{Qt::DisplayRole, "subject"}, {Qt::UserRole + 1, "sender"}};
    }

private:
    QStringList m_subjects;
    QStringList m_senders;
};

const char *windowQml = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 1200; height: 780; visible: true
    ListView {
        objectName: "rows"
        anchors.fill: parent
        model: rowsModel
        delegate: Column {
            required property string subject
            required property string sender
            width: ListView.view.width
            Text { text: sender; textFormat: Text.PlainText; font.bold: true }
            Text { text: subject; textFormat: Text.PlainText }
        }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    // The application's windows get a requested frame without Qt's wait on X; so does the floor's.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", QByteArrayLiteral("0"));
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    Rows rows(count);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("rowsModel"), &rows);
    engine.loadData(windowQml);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [window] {
        auto *list = window->findChild<QObject *>(QStringLiteral("rows"));
        if (!list || list->property("count").toInt() < 1)
            return;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("first-rows-frame %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QGuiApplication::exec();
}
