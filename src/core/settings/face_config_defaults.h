// The built-in table of settings: every key with its default, in table and file order.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

using FaceConfigTable = QList<QPair<QString, QJsonValue>>;

const FaceConfigTable& faceConfigDefaults();
