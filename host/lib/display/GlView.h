#pragma once

#include "host/core/SignalImpl.h"
#include "host/lib/display/ViewState.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Kestrion
{
class GlObject;
namespace GL
{
class Framebuffer;
}

/// A view that draws GL objects with one camera into a picture of its size.
///
/// It holds its objects as an ordered set without owning them: they draw in the order they were
/// added, adding an object it holds again and removing one it does not hold change nothing.
/// Every object is offered every draw, visible or not.
///
/// Whoever keeps a pointer to a view watches `signalDeleted`: it fires from the destructor, when
/// the view's own class is already gone, so the pointer it carries is only good for forgetting.
class GlView
{
public:
	/// What `viewKind` answers.
	enum Kind
	{
		GenericKind = 0,
		VolumeKind = 1,
		SliceKind = 2
	};

	GlView();
	virtual ~GlView();
	GlView(const GlView&) = delete;
	GlView& operator=(const GlView&) = delete;

	virtual int viewKind() const { return GenericKind; }

	void addObject(GlObject* object);
	void removeObject(const GlObject* object);
	bool contains(const GlObject* object) const { return m_members.count(object) > 0; }
	const std::vector<GlObject*>& objects() const { return m_objects; }

	/// The camera as the objects see it.
	virtual GL::ViewState viewState() const { return m_viewState; }
	void setViewState(const GL::ViewState& state) { m_viewState = state; }
	Eigen::Vector2i size() const { return m_viewState.viewportSize; }
	void setSize(int width, int height) { m_viewState.viewportSize = Eigen::Vector2i(width, height).cwiseMax(1); }

	/// A name drawn at the top left of the picture; none by default.
	void setTitle(const std::string& title) { m_title = title; }
	const std::string& title() const { return m_title; }
	/// Whether the picture shows which way the patient lies: letters at its edges, or in a 3D
	/// view the world's axes (see `ViewOverlay`). Off by default.
	void setOrientationShown(bool shown) { m_orientationShown = shown; }
	bool orientationShown() const { return m_orientationShown; }

	/// Draws into the current frame buffer: the view's background layers, then every object in
	/// order, with the GL state the objects expect (blending on; depth test as the kind wants),
	/// then the title and orientation over them.
	virtual void draw();

	/// Draws into an offscreen frame buffer of the view's size cleared to `background` (RGBA,
	/// 0 … 1) and returns its pixels as RGBA bytes, rows from the top; empty without GL.
	std::vector<std::uint8_t> render(const Eigen::Vector4f& background = Eigen::Vector4f(0, 0, 0, 1));

	/// Why the last `draw` or `render` left out something it was asked to show (a picture that
	/// could not be allocated, an image whose texture could not be made, an object whose data
	/// could not be copied for the GPU); empty when nothing was.
	const std::vector<std::string>& drawFailures() const { return m_drawFailures; }

	SignalImpl<0, const GlView*> signalDeleted;

protected:
	/// Records a reason for `drawFailures`; a draw clears them first.
	void reportDrawFailure(const std::string& reason) { m_drawFailures.push_back(reason); }

	/// Drawn before the objects; nothing by default.
	virtual void drawBackground() {}
	/// Whether objects are depth-tested against each other.
	virtual bool depthTest() const { return true; }

	GL::ViewState m_viewState;

private:
	std::vector<GlObject*> m_objects;
	std::unordered_set<const GlObject*> m_members;
	std::unique_ptr<GL::Framebuffer> m_framebuffer;
	std::vector<std::string> m_drawFailures;
	std::string m_title;
	bool m_orientationShown = false;
};
}
