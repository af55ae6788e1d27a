// The image queries of DataList and OwningDataList live with the images: the data folder sits
// below the image folder and knows images by a forward declaration only.
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion
{
namespace
{
// Null data yields false: dynamic_cast of a null pointer is null, and the && chain stops before
// *data is dereferenced. The four queries below share this test, so they agree on which entries
// count as images.
bool isImageOf(Data* data, Data::Kind kind, Data::Modality modality)
{
	return dynamic_cast<SharedImageSet*>(data) && DataList::matchesKind(*data, kind) && DataList::matchesModality(*data, modality);
}
}

std::vector<SharedImageSet*> DataList::getImages(Data::Kind kind, Data::Modality modality) const
{
	std::vector<SharedImageSet*> out;
	for (Data* data : m_items)
		if (isImageOf(data, kind, modality))
			out.push_back(dynamic_cast<SharedImageSet*>(data));
	return out;
}

SharedImageSet* DataList::getImage(Data::Kind kind, Data::Modality modality) const
{
	for (Data* data : m_items)
		if (isImageOf(data, kind, modality))
			return dynamic_cast<SharedImageSet*>(data);
	return nullptr;
}

std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(Data::Kind kind, Data::Modality modality)
{
	for (auto it = m_items.begin(); it != m_items.end(); ++it)
		if (isImageOf(it->get(), kind, modality))
		{
			// The cast cannot fail after isImageOf has passed, which matters because release() has
			// already given up ownership. It also leaves a null entry behind, so the erase has to
			// follow.
			std::unique_ptr<SharedImageSet> image(dynamic_cast<SharedImageSet*>(it->release()));
			m_items.erase(it);
			return image;
		}
	return nullptr;
}

std::vector<std::unique_ptr<SharedImageSet>> OwningDataList::extractAllImages(Data::Kind kind, Data::Modality modality)
{
	std::vector<std::unique_ptr<SharedImageSet>> out;
	for (auto it = m_items.begin(); it != m_items.end();)
	{
		if (!isImageOf(it->get(), kind, modality))
		{
			++it;
			continue;
		}
		out.emplace_back(dynamic_cast<SharedImageSet*>(it->release()));
		// erase returns the entry after the removed one, so the loop header has no increment and
		// two matching neighbours are both taken.
		it = m_items.erase(it);
	}
	return out;
}
}
