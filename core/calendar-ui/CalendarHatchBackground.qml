import QtQuick

// The stripes under a pending invitation: lines rising at 45 degrees, 8 points apart.
Canvas {
    id: root
    property color color: "steelblue"

    onColorChanged: root.requestPaint()
    onWidthChanged: root.requestPaint()
    onHeightChanged: root.requestPaint()
    onPaint: {
        const ctx = root.getContext("2d")
        ctx.reset()
        ctx.strokeStyle = Qt.rgba(root.color.r, root.color.g, root.color.b, 0.32)
        ctx.lineWidth = 1
        ctx.beginPath()
        for (let x = -root.height; x < root.width; x += 8) {
            ctx.moveTo(x, root.height)
            ctx.lineTo(x + root.height, 0)
        }
        ctx.stroke()
    }
}
