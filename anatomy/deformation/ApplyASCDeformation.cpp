#include "anatomy/deformation/ApplyASCDeformation.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/ApplyScaledIso3.h"
#include "anatomy/deformation/DisplacementField.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/RandomGenerator.h"
#include "host/core/SignalReceiver.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/ProgramCache.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/SharedImageSet.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "AnatomyPlugin.ApplyASCDeformation";
const char* const shader = "KestrionAnatomyPluginShadersRepository/ApplyASCDeformation.frag";

/// The registration that `compute` runs, installed from above.
struct RegistrationHook
{
	std::mutex mutex;
	ApplyASCDeformation::Registration registration;
};

RegistrationHook& registrationHook()
{
	static RegistrationHook hook;
	return hook;
}

/// The dense deformation of the current frame when the image set alone holds it. A copy of an
/// image set shares its deformations; refilling a shared field in place would change the copy too
/// (the collection registration keeps such a copy to undo a warp).
std::shared_ptr<GlDenseDeformation> ownField(const SharedImageSet& images)
{
	std::shared_ptr<GlDenseDeformation> field = std::dynamic_pointer_cast<GlDenseDeformation>(images.deformation(-1));
	if (!field)
		return nullptr;
	long holders = 1;
	for (int i = 0; i < images.size(); ++i)
		if (images.deformation(i) == field)
			++holders;
	return field.use_count() == holders ? field : nullptr;
}

/// False, with the error logged, when there is no image to warp: the grid is fitted to one.
bool hasImage(const SharedImageSet& images)
{
	if (!images.empty())
		return true;
	Log::log(Log::Error, category, "No image to warp");
	return false;
}
}

/// What a warp changes of an image set, put back when it fails or is canceled: each frame's
/// placement and deformation and, since a warp onto a compatible grid refits the current frame's
/// own field before it fills it, that field's spacing and placement. The fill itself replaces the
/// field's values only once it is complete and still wanted. Frames are known by their image, not
/// their index: a receiver of the set's move may take frames out or add some, and what it left in
/// the set gets its own state back. Held weakly: a field held here too would count as shared, and
/// the warp would not refill it.
class ApplyASCDeformation::WarpedState
{
public:
	explicit WarpedState(const SharedImageSet& images)
	{
		for (int i = 0; i < images.size(); ++i)
			m_frames.push_back({images.getShared(i), images.get(i)->matrixToWorld(), images.deformation(i)});
		if (std::shared_ptr<GlDenseDeformation> field = ownField(images))
		{
			const ImageDescriptorWorld& grid = field->displacementField().descriptorWorld();
			m_field = {field, grid.spacing(), grid.isMetric(), grid.matrixFromWorld()};
		}
	}
	void restore(SharedImageSet& images) const
	{
		bool moved = false;
		for (int i = 0; i < images.size(); ++i)
		{
			const Frame* frame = find(images.get(i), i);
			if (!frame)
				continue;
			if (images.get(i)->matrixToWorld() != frame->toWorld)
				moved = images.get(i)->setMatrixToWorld(frame->toWorld) || moved;
			if (std::shared_ptr<Deformation> deformation = frame->deformation.lock(); images.deformation(i) != deformation)
				images.setDeformation(deformation, i);
		}
		if (const std::shared_ptr<GlDenseDeformation> field = m_field.field.lock())
		{
			SharedImage& grid = field->displacementField();
			grid.setSpacing(m_field.spacing, m_field.metric);
			grid.setMatrix(m_field.fromWorld);
		}
		if (moved)
			images.signalTransformationChanged.emitSignal(&images);
	}

private:
	struct Frame
	{
		/// Weak: a frame taken out may be gone, and another image at its address is not it.
		std::weak_ptr<SharedImage> image;
		Eigen::Matrix4d toWorld;
		std::weak_ptr<Deformation> deformation;
	};
	struct FieldGrid
	{
		std::weak_ptr<GlDenseDeformation> field;
		Eigen::Vector3d spacing;
		bool metric = false;
		Eigen::Matrix4d fromWorld;
	};

	/// The state of the image now at `index`: the frame at the same index when it holds that image
	/// (an image held twice), else the first that does; null for an image added meanwhile.
	const Frame* find(const SharedImage* image, int index) const
	{
		const std::size_t at = static_cast<std::size_t>(index);
		const auto holds = [image](const Frame& f) { return f.image.lock().get() == image; };
		if (at < m_frames.size() && holds(m_frames[at]))
			return &m_frames[at];
		const auto frame = std::find_if(m_frames.begin(), m_frames.end(), holds);
		return frame != m_frames.end() ? &*frame : nullptr;
	}

	std::vector<Frame> m_frames;
	FieldGrid m_field;
};

ApplyASCDeformation::Undo::Undo(SharedImageSet& images)
	: m_images(&images)
	, m_state(std::make_unique<WarpedState>(images))
{
	for (int i = 0; i < images.size(); ++i)
		m_deformations.push_back(images.deformation(i));
	images.signalDeleted.connect(this, [this](const Data*) { m_images = nullptr; });
}

ApplyASCDeformation::Undo::~Undo() = default;

void ApplyASCDeformation::Undo::restore()
{
	if (m_images)
		m_state->restore(*m_images);
}

/// Notes the deletion of what a warp reads and writes: receivers of the image set's signals (the
/// placement changes first) or of the fill's progress may delete the image set or the structures
/// the samples come from, or have the host close the algorithm, and nothing of them may be read
/// after that.
class ApplyASCDeformation::InputsWatch : public SignalReceiver
{
public:
	InputsWatch(const SharedImageSet& images, const AnatomicalStructure& source, const AnatomicalStructure* reference,
				DestructionNotice& algorithm)
		: m_algorithm(algorithm)
	{
		images.signalDeleted.connect(this, [this](const Data*) { note(m_imagesDeleted, "the image set"); });
		source.signalDeleted.connect(this, [this] { note(m_structuresDeleted, "the source structures"); });
		if (reference && reference != &source)
			reference->signalDeleted.connect(this, [this] { note(m_structuresDeleted, "the reference structures"); });
	}
	InputsWatch(const InputsWatch&) = delete;
	InputsWatch& operator=(const InputsWatch&) = delete;

	bool imagesDeleted() const { return m_imagesDeleted; }
	/// Whether one of them is gone, without a word.
	bool broken() const { return m_algorithm.destroyed() || m_imagesDeleted || m_structuresDeleted; }
	/// False, with the error logged, once one of them is gone.
	bool intact() const
	{
		if (m_algorithm.destroyed())
			Log::log(Log::Error, category, "Failed to warp the image set: the algorithm was closed meanwhile");
		else if (m_imagesDeleted || m_structuresDeleted)
			Log::log(Log::Error, category, "Failed to warp the image set: " + m_first + " was deleted during the warp");
		else
			return true;
		return false;
	}

private:
	void note(bool& flag, const char* what)
	{
		flag = true;
		if (m_first.empty())
			m_first = what;
	}

	const DestructionWatch m_algorithm;
	bool m_imagesDeleted = false;
	bool m_structuresDeleted = false;
	std::string m_first;
};

ApplyASCDeformation::ApplyASCDeformation()
	// Deferred: the prototype cannot compile before a fill defines its group count.
	: m_programCache(std::make_unique<GL::ProgramCache>(
		  std::make_unique<GL::ImageProgram>(shader, "", false, GL::ImageProgram::TextureCoordinates::Normalized, GL::Compilation::Deferred),
		  10))
{
	// A grid spacing divides the field's extent; a mesh without samples would drop its
	// non-linear part silently.
	resolution.setRange(resolutionRange());
	approximateVerticesPerMesh.setRange(ParameterRange<int>::atLeast(1));
	resolution.setDescription("Spacing of the displacement field's grid, in mm on every axis");
	approximateVerticesPerMesh.setDescription("Vertices sampled from each mesh to carry its deformation into the field");
}

ApplyASCDeformation::ApplyASCDeformation(SharedImageSet& images, AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving)
	: ApplyASCDeformation()
{
	m_images = &images;
	m_fixed = &fixed;
	m_moving = &moving;
	// The host may delete an input while it keeps the algorithm, or while the registration runs.
	const auto watch = [this](Data& input, auto*& held, const char* what) {
		input.signalDeleted.connect(this, [this, &held, what](const Data*) {
			held = nullptr;
			if (!m_deleted)
				m_deleted = what;
		});
	};
	watch(images, m_images, "the image set");
	watch(fixed, m_fixed, "the first collection");
	watch(moving, m_moving, "the second collection");
}

ApplyASCDeformation::~ApplyASCDeformation() = default;

bool ApplyASCDeformation::createCompatible(const DataList& data, Algorithm** algorithm)
{
	const std::vector<SharedImageSet*> images = data.getImages(Data::ImageSetKind, Data::NoModality);
	if (images.size() != 1)
		return false;
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.size() != 2)
		return false;
	if (algorithm)
		*algorithm = new ApplyASCDeformation(*images.front(), *collections[0], *collections[1]);
	return true;
}

std::string ApplyASCDeformation::inputsDescription()
{
	return "one image set and two anatomical structure collections (first the one the image lies on)";
}

std::string ApplyASCDeformation::description()
{
	return "Registers the second collection onto the first and warps the image set by the inverse of that\n"
		   "registration: an image lying on the first collection is carried to where the second lies. To\n"
		   "bring a moving image onto a fixed one, give the moving collection first and the fixed one second.";
}

DataList ApplyASCDeformation::changedInputs() const
{
	return {m_images};
}

DataList ApplyASCDeformation::usedInputs() const
{
	return {m_images, m_fixed, m_moving};
}

void ApplyASCDeformation::setRegistration(Registration registration)
{
	RegistrationHook& hook = registrationHook();
	std::lock_guard<std::mutex> lock(hook.mutex);
	hook.registration = std::move(registration);
}

void ApplyASCDeformation::compute()
{
	setStatus(Failed);
	const auto refuseDeleted = [this] {
		Log::log(Log::Error, category, "Failed to warp the image set: " + *m_deleted + " was deleted");
	};
	if (m_deleted)
		return refuseDeleted();
	if (!m_images || !m_fixed || !m_moving)
	{
		Log::log(Log::Error, category, "Missing input data");
		return;
	}
	// Values set by code are not checked when set: refuse them before the registration runs.
	if (const std::vector<std::string> refused = parametersOutOfRange(); !refused.empty())
	{
		Log::log(Log::Error, category, "Refusing a setting outside its range: " + refused.front());
		return;
	}
	// Inside its range, a spacing may still be too fine for the image: the field would be refused
	// only once the registration is done.
	if (const std::string tooFine = m_domain ? std::string() : resolutionTooFine(*m_images, resolution.value()); !tooFine.empty())
	{
		Log::logf(Log::Error, category, "Refusing {} = {}: the displacement field over the image set would hold {}", resolution.name(),
				  resolution.value(), tooFine);
		return;
	}
	// The natural order (moving image, fixed and moving collections) runs without complaint and
	// carries the image the wrong way: an image far from the first collection says it is mistaken.
	const Geometry::AlignedBox imageBox = m_images->bounds();
	const Geometry::AlignedBox firstBox = m_fixed->bounds();
	if (imageBox.isValid() && firstBox.isValid() && imageBox.intersection(firstBox).isEmpty())
		Log::log(Log::Warning, category,
			"The image set '" + m_images->name() + "' does not overlap the first collection '" + m_fixed->name() +
				"': the warp carries an image lying on the first collection to where the second lies");
	Registration registration;
	{
		RegistrationHook& hook = registrationHook();
		std::lock_guard<std::mutex> lock(hook.mutex);
		registration = hook.registration;
	}
	if (!registration)
	{
		Log::log(Log::Error, category, "No collection registration available");
		return;
	}
	ASCDeformation result;
	// Receivers of the progress may delete an input, and the host closes this algorithm then.
	const DestructionWatch watch(m_destruction);
	const int registered = registration(*m_fixed, *m_moving, progress(), result);
	if (watch.destroyed())
	{
		Log::log(Log::Error, category, "Failed to warp the image set: the algorithm was closed meanwhile");
		return;
	}
	if (registered != Success)
	{
		Log::log(Log::Error, category, "ASCASCRegistration failed");
		setStatus(registered);
		return;
	}
	if (m_deleted)
		return refuseDeleted();
	// The result carries the moving collection onto the fixed one; the image follows the fixed
	// collection back onto the moving one.
	const int warped = applyDeformation(*m_images, *m_moving, result, nullptr, true, nullptr);
	// A warp the host closed this algorithm during says so itself.
	if (!watch.destroyed())
		setStatus(warped);
}

std::string ApplyASCDeformation::resolutionTooFine(const SharedImageSet& images, double resolution)
{
	return images.empty() ? std::string() : DisplacementField::spacingTooFine(*images.get(-1), resolution);
}

int ApplyASCDeformation::applyDeformation(SharedImageSet& images, const AnatomicalStructureCollection& source,
										  const ASCDeformation& deformation, const AnatomicalStructureCollection* reference, bool invert,
										  const Eigen::Matrix4d* matrix)
{
	if (!hasImage(images) || !samplingInRange())
		return Failed;
	const ScaledIso3& global = deformation.linearPart();
	const InputsWatch watch(images, source, reference, m_destruction);
	return keepingStateOnFailure(images, watch, [&]() -> int {
		if (!applyScaledIso3(images, invert ? global.inverse() : global, images, matrix))
		{
			Log::log(Log::Error, category, "Failed to apply global part of deformation");
			return Failed;
		}
		if (!watch.intact())
			return Failed;
		if (deformation.isEqualToLinearPart(1e-6))
		{
			images.setDeformation(nullptr, -1);
			return Success;
		}
		std::optional<DeformationData> samples = buildDeformationData(source, deformation, reference);
		if (!samples)
			return Failed;
		return warpWithSamples(images, std::move(*samples), global, invert, watch);
	});
}

int ApplyASCDeformation::applyDeformationSingleAS(SharedImageSet& images, const AnatomicalStructure& structure,
												  const ScaledIso3& globalPart, const AnatomicalStructureDeformation& deformation,
												  const AnatomicalStructure* reference, bool invert, const Eigen::Matrix4d* matrix)
{
	if (!hasImage(images) || !samplingInRange())
		return Failed;
	const InputsWatch watch(images, structure, reference, m_destruction);
	return keepingStateOnFailure(images, watch, [&]() -> int {
		if (!applyScaledIso3(images, invert ? globalPart.inverse() : globalPart, images, matrix))
		{
			Log::log(Log::Error, category, "Failed to apply global part of deformation");
			return Failed;
		}
		if (!watch.intact())
			return Failed;
		if (deformation.isLinear() && (deformation.linearPart().toMatrix() - Eigen::Matrix4d::Identity()).norm() < 1e-6)
		{
			images.setDeformation(nullptr, -1);
			return Success;
		}
		Random::Generator generator(10);
		DeformationData samples;
		if (!addToDeformationData(0, generator, approximateVerticesPerMesh.value(), samples, structure, globalPart, deformation, reference))
		{
			Log::log(Log::Error, category, "Failed to build deformation data");
			return Failed;
		}
		return warpWithSamples(images, std::move(samples), globalPart, invert, watch);
	});
}

bool ApplyASCDeformation::samplingInRange() const
{
	// The grid spacing is checked where a grid is fitted to the image; a given domain needs none.
	if (approximateVerticesPerMesh.holdsAcceptedValue())
		return true;
	Log::logf(Log::Error, category, "Refusing a setting outside its range: {} = {} ({})", approximateVerticesPerMesh.name(),
			  approximateVerticesPerMesh.value(), approximateVerticesPerMesh.rangeText());
	return false;
}

int ApplyASCDeformation::keepingStateOnFailure(SharedImageSet& images, const InputsWatch& watch, const std::function<int()>& warp)
{
	const WarpedState before(images);
	const int status = warp();
	if (status != Success && !watch.imagesDeleted())
		before.restore(images);
	return status;
}

int ApplyASCDeformation::warpWithSamples(SharedImageSet& images, DeformationData samples, const ScaledIso3& globalPart, bool invert,
										 const InputsWatch& watch)
{
	if (samples.empty())
	{
		Log::log(Log::Warning, category, "No keypoints for nonlinear part to apply found.");
		return Success;
	}
	// A receiver of the set's move may have taken every frame out: no image is left to fit the
	// grid to or to carry the field.
	if (!hasImage(images))
		return Failed;
	// Forward samples say where source points go; the field is read at the image's new place,
	// so without invert the samples must lead back, and both ways end in the moved placement.
	if (!invert)
		invertDeformationData(samples);
	leftMultiply(invert ? globalPart.inverse() : globalPart, samples);

	std::optional<ImageDescriptorWorld> grid =
		m_domain ? m_domain : DisplacementField::computeDeformationDomain(*images.get(-1), resolution.value(), samples);
	std::shared_ptr<GlDenseDeformation> field;
	if (grid)
	{
		grid->setPixelType(PixelType::Float);
		grid->setChannels(3);
		grid->setShiftScale(0.0, 1.0);
		field = DisplacementField::getOrCreateDenseDeformation(ownField(images), *grid);
	}
	if (!field)
	{
		Log::log(Log::Error, category, "Failed to get/create suitable deformation");
		return Failed;
	}
	if (!m_programCache)
	{
		Log::log(Log::Error, category, "Error with shader compilation");
		return Failed;
	}
	// Receivers of the fill's progress may delete what the warp is for: the values it made then
	// do not replace the field's, and the deletion is what the warp fails on.
	const DisplacementField::Fill fill =
		DisplacementField::fillDisplacementField(samples, m_programCache.get(), *field, progress(), [&] { return !watch.broken(); });
	if (!watch.intact())
		return Failed;
	switch (fill)
	{
	case DisplacementField::Fill::Failed:
		Log::log(Log::Error, category, "Failed to fill the displacement field");
		return Failed;
	case DisplacementField::Fill::Canceled:
		Log::log(Log::Info, category, "Image warp canceled");
		return Failed;
	default:
		break;
	}
	// Every frame follows the global part, so every frame takes the field: a refilled field that
	// the current frame holds may be missing from another frame, or that frame may hold a stale one.
	images.setDeformation(field, -1);
	return Success;
}
}
