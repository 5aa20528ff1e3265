import QtQuick
import QtTest
import Halvic.Email

// The probe measures the real window: under a normal Linux title bar nothing lies under it.
Item {
    id: root
    width: 400
    height: 300

    Item {
        id: column
        width: parent.width
        EmailTitlebarUnderlapProbe {
            id: probe
            width: parent.width
        }
    }

    SignalSpy {
        id: reports
        target: probe
        signalName: "underlapChanged"
    }

    TestCase {
        name: "EmailTitlebarUnderlapProbe"
        when: windowShown
        visible: true

        function test_reportsZeroOnceThenOnlyRealChanges() {
            tryVerify(() => reports.count === 1)
            compare(probe.underlap, 0)
            // Many requests in one turn give one measurement.
            const before = probe.measurementCount
            for (let i = 0; i < 10; ++i)
                probe.scheduleReport()
            tryVerify(() => probe.measurementCount > before)
            // A request made now is measured after anything the burst left queued; drawn frames
            // may add one or two of their own.
            const afterBurst = probe.measurementCount
            probe.scheduleReport()
            tryVerify(() => probe.measurementCount > afterBurst)
            verify(probe.measurementCount - before <= 4)
            compare(reports.count, 1)

            // A column pushed up under the window's top edge.
            column.y = -28
            tryCompare(probe, "underlap", 28)
            compare(reports.count, 2)
            column.y = -28.4
            const unchanged = probe.measurementCount
            probe.scheduleReport()
            tryVerify(() => probe.measurementCount > unchanged)
            compare(reports.count, 2)
            column.y = -28.6
            tryCompare(reports, "count", 3)
            compare(probe.underlap, 28.6)
            column.y = 0
            tryCompare(probe, "underlap", 0)
        }
    }
}
