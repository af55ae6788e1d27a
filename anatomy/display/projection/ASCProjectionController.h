#pragma once

#include "host/core/DestructionWatch.h"
#include "host/lib/gui/DefaultAlgorithmController.h"

#include <map>
#include <memory>

namespace Kestrion
{
class AnatomicalStructure;
class ASCProjectionAlgorithm;
class DisplayOptionsWatch;
class ProjectedAnatomicalStructure;

/// The controller of the projection: the "visible" switch, and the projections of every
/// structure and of the collection's own content in the first 2D view of the display, kept in
/// step with the collection, its selection and the display options it carries now (also after
/// they were removed and made again, or replaced with the collection's components).
///
/// Without a display or a 2D view nothing is projected (with one warning). When the collection
/// or the image set is deleted, the projections go; a 2D view closed or a display torn down is
/// forgotten, and closing the controller afterwards touches neither.
class ASCProjectionController : public DefaultAlgorithmController
{
public:
	explicit ASCProjectionController(ASCProjectionAlgorithm* algorithm);
	~ASCProjectionController() override;

	void init() override;

	const std::map<AnatomicalStructure*, std::unique_ptr<ProjectedAnatomicalStructure>>& projections() const { return m_projections; }
	/// The projection of the collection's own content; null before `init` and without a 2D view.
	ProjectedAnatomicalStructure* ownContentProjection() const { return m_ownContent.get(); }

private:
	void updateProjections();
	void dropProjections();

	ASCProjectionAlgorithm* m_projection;
	std::map<AnatomicalStructure*, std::unique_ptr<ProjectedAnatomicalStructure>> m_projections;
	std::unique_ptr<ProjectedAnatomicalStructure> m_ownContent;
	std::unique_ptr<DisplayOptionsWatch> m_options;
	/// A listener to a restyle may delete this controller: the pass checks after each projection.
	DestructionNotice m_destruction;
};
}
