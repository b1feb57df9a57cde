#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "Controller/UpdaterController.h"

namespace orvane::ui {

// Names the controller's updater in the views' module, so the Details page binds to its
// properties by type. The views receive the running application's instance; QML never
// makes one.
struct UpdaterQmlType {
    Q_GADGET
    QML_FOREIGN(orvane::UpdaterController)
    QML_NAMED_ELEMENT(UpdaterController)
    QML_UNCREATABLE("the updater comes from the running application")
};

}  // namespace orvane::ui
