#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
class AnnotationModel;
class GlObject;
class Manipulator;

/// An annotation: a GL object the user sees and handles in the views, optionally moved through a
/// manipulator. The annotation model holds it attached to a data item.
class InteractiveObject
{
public:
	/// Shows `object`, moved by `manipulator` (null: none; owned). With `ownsObject` the object is
	/// destroyed with this; otherwise it is only referred to and must outlive this.
	InteractiveObject(GlObject* object, Manipulator* manipulator, bool ownsObject);
	virtual ~InteractiveObject();
	InteractiveObject(const InteractiveObject&) = delete;
	InteractiveObject& operator=(const InteractiveObject&) = delete;

	GlObject* glObject() const { return m_object; }
	Manipulator* manipulator() const { return m_manipulator.get(); }
	bool ownsObject() const { return m_ownsObject; }

	/// The text the views and menus show for the annotation.
	const std::string& name() const { return m_name; }
	void setName(const std::string& name) { m_name = name; }

private:
	friend class AnnotationModel;

	GlObject* m_object;
	std::unique_ptr<Manipulator> m_manipulator;
	bool m_ownsObject;
	std::string m_name;
	/// Set when an annotation model takes it over: it is that model's until it is destroyed, so
	/// no model may take it again.
	bool m_taken = false;
};

/// An annotation whose object is known to be a `G`, moved by an `M`.
template <typename G, typename M>
class Interactive : public InteractiveObject
{
public:
	Interactive(G* object, M* manipulator, bool ownsObject)
		: InteractiveObject(object, manipulator, ownsObject)
	{
	}

	G* object() const { return static_cast<G*>(glObject()); }
	M* typedManipulator() const { return static_cast<M*>(manipulator()); }
};
}
