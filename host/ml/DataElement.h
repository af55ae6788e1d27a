#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Kestrion
{
class SharedImageSet;
}

namespace Kestrion::ML
{
/// One named field of a `DataItem`: what a model reads or predicts. Concrete kinds are told
/// apart by dynamic type.
class DataElement
{
public:
	virtual ~DataElement();
	/// A deep copy of the same kind (image sets are shared, not copied).
	virtual std::unique_ptr<DataElement> clone() const = 0;
};

/// An element that carries an image set shared with its caller.
class SISBasedElement : public DataElement
{
public:
	explicit SISBasedElement(std::shared_ptr<SharedImageSet> images);
	~SISBasedElement() override;

	/// The image set; may be null.
	const std::shared_ptr<SharedImageSet>& sis() const { return m_images; }

private:
	std::shared_ptr<SharedImageSet> m_images;
};

/// Images as model input or prediction.
class ImageElement : public SISBasedElement
{
public:
	using SISBasedElement::SISBasedElement;
	std::unique_ptr<DataElement> clone() const override;
};

/// Keypoints in world coordinates, as a batch: per batch element (one per input image), a list
/// of groups, each a list of points.
class KeypointSet : public DataElement
{
public:
	using Points = std::vector<Eigen::Vector3d>;
	using Batch = std::vector<std::vector<Points>>;

	explicit KeypointSet(Batch batch);
	KeypointSet(const KeypointSet&) = default;
	KeypointSet(KeypointSet&&) = default;
	~KeypointSet() override;

	const Batch& batch() const { return m_batch; }
	std::unique_ptr<DataElement> clone() const override;

private:
	Batch m_batch;
};
}
