#include "host/lib/annotations/InteractiveObject.h"

#include "host/lib/annotations/Manipulator.h"
#include "host/lib/display/GlObject.h"

namespace Kestrion
{
InteractiveObject::InteractiveObject(GlObject* object, Manipulator* manipulator, bool ownsObject)
	: m_object(object)
	, m_manipulator(manipulator)
	, m_ownsObject(ownsObject)
{
}

InteractiveObject::~InteractiveObject()
{
	// The manipulator works on the object: it goes first.
	m_manipulator.reset();
	if (m_ownsObject)
		delete m_object;
}
}
