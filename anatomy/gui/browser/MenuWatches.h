#pragma once

#include "host/core/SignalReceiver.h"

#include <QObject>

namespace Kestrion::internal
{
/// The receiver of a menu's watches on what its entries point at: a child of the menu, it ends
/// with it, and every watch made on it ends too.
class MenuWatches : public QObject, public SignalReceiver
{
public:
	using QObject::QObject;
	~MenuWatches() override { disconnectFromAllSignals(); }
};
}
