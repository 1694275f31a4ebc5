import QtQuick
import QtQuick.Particles
import Velorin

// A 900 ms burst of tinted paper, drawn as items so every renderer shows it.
Item {
    id: confetti

    width: 10
    height: 10

    function fire() {
        emitter.burst(28);
        stopper.restart();
    }

    ParticleSystem {
        id: system
        running: stopper.running
    }
    Emitter {
        id: emitter
        system: system
        anchors.centerIn: parent
        enabled: false
        lifeSpan: 900
        velocity: AngleDirection {
            angle: 0
            angleVariation: 360
            magnitude: 450
            magnitudeVariation: 300
        }
        acceleration: PointDirection {
            y: 500
        }
    }
    ItemParticle {
        system: system
        fade: true
        delegate: Rectangle {
            width: 20 + Math.random() * 10
            height: width / 2
            color: AppColors.tintFill(Math.floor(Math.random() * 6))
            rotation: Math.random() * 360
        }
    }
    Timer {
        id: stopper
        interval: 1000
    }
}
