/*
 * Gives the elements of a data item their copying: the clone of an image element shares the same
 * image set, while that of a keypoint set copies its points.
 */
#include "host/ml/DataElement.h"

#include "host/lib/image/SharedImageSet.h"

namespace Kestrion::ML
{
DataElement::~DataElement() = default;

SISBasedElement::SISBasedElement(std::shared_ptr<SharedImageSet> images)
	: m_images(std::move(images))
{
}

SISBasedElement::~SISBasedElement() = default;

std::unique_ptr<DataElement> ImageElement::clone() const
{
	return std::make_unique<ImageElement>(sis());
}

KeypointSet::KeypointSet(Batch batch)
	: m_batch(std::move(batch))
{
}

KeypointSet::~KeypointSet() = default;

std::unique_ptr<DataElement> KeypointSet::clone() const
{
	return std::make_unique<KeypointSet>(m_batch);
}
}
