#include "host/lib/display/GlView.h"

#include "host/gl/Context.h"
#include "host/gl/Framebuffer.h"
#include "host/lib/display/GlObject.h"
#include "host/lib/display/ViewOverlay.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <new>

namespace Kestrion
{
GlView::GlView() = default;
GlView::~GlView()
{
	signalDeleted.emitSignal(this);
}

void GlView::addObject(GlObject* object)
{
	if (object && m_members.insert(object).second)
		m_objects.push_back(object);
}

void GlView::removeObject(const GlObject* object)
{
	if (m_members.erase(object) == 0)
		return;
	m_objects.erase(std::find(m_objects.begin(), m_objects.end(), object));
}

void GlView::draw()
{
	m_drawFailures.clear();
	if (!GL::Context::makeCurrent())
	{
		reportDrawFailure("no OpenGL context");
		return;
	}
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_CULL_FACE);
	glDisable(GL_STENCIL_TEST);
	glEnable(GL_BLEND);
	glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
	drawBackground();
	if (depthTest())
	{
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LEQUAL);
	}
	// A copy: an object's draw may not change the view, but a hostile one must not break the walk.
	const std::vector<GlObject*> objects = m_objects;
	for (GlObject* object : objects)
	{
		// Objects copy their data into vertices before the GPU takes them: one whose copy does not
		// fit in memory is left out and named, and the others are still drawn.
		try
		{
			object->draw(*this);
		}
		catch (const std::bad_alloc&)
		{
			reportDrawFailure("a " + object->typeName() + " could not be drawn: there is no memory for a copy of its data");
		}
	}
	glDisable(GL_DEPTH_TEST);
	if (!m_title.empty() || m_orientationShown)
	{
		using ViewOverlay::Orientation;
		const Orientation orientation = !m_orientationShown ? Orientation::None
			: viewKind() == VolumeKind						? Orientation::Axes
															: Orientation::EdgeLetters;
		ViewOverlay::draw(viewState(), m_title, orientation);
	}
	glDisable(GL_BLEND);
}

std::vector<std::uint8_t> GlView::render(const Eigen::Vector4f& background)
{
	const Eigen::Vector2i pixels = size();
	const std::string notAllocated =
		"a picture of " + std::to_string(pixels.x()) + " x " + std::to_string(pixels.y()) + " pixels could not be allocated";
	if (!m_framebuffer || m_framebuffer->width() != pixels.x() || m_framebuffer->height() != pixels.y())
		m_framebuffer = std::make_unique<GL::Framebuffer>(pixels.x(), pixels.y());
	if (!m_framebuffer->bind())
	{
		m_drawFailures = {GL::Context::makeCurrent() ? notAllocated : "no OpenGL context"};
		m_framebuffer.reset();
		return {};
	}
	m_framebuffer->clear(background.x(), background.y(), background.z(), background.w());
	draw();
	GL::Framebuffer::unbind();
	// The picture drawn may still find no memory to be read into.
	try
	{
		return m_framebuffer->readPixels();
	}
	catch (const std::bad_alloc&)
	{
		m_drawFailures = {notAllocated};
		return {};
	}
}
}
