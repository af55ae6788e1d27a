/*
 * Builds small input lists for algorithm specimens from objects that are made on first use, held
 * by static pointers or references and never deleted. The lists point to shared objects:
 * `collections`, `collectionAndImage` and `collectionAndXRay` hand out the same first collection,
 * so a change made through one list shows in the others.
 */
#include "anatomy/plugin/SpecimenInputs.h"

#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/image/SharedImageSet.h"

#include <memory>

namespace Kestrion::SpecimenInputs
{
namespace
{
// Deliberately never deleted: a specimen may be alive when static destructors run.
GenericASC& collection(int i)
{
	static GenericASC* const all[2] = {new GenericASC(), new GenericASC()};
	return *all[i];
}

SharedImageSet& oneVoxelImage(Data::Modality modality)
{
	auto* images = new SharedImageSet();
	images->setModality(modality);
	images->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 1, 1, 1)));
	return *images;
}
}

DataList collections(int count)
{
	DataList list;
	// The array holds two, so `collections(3)` gives two entries; zero or a negative count gives
	// an empty list.
	for (int i = 0; i < count && i < 2; ++i)
		list.add(&collection(i));
	return list;
}

DataList collectionAndImage()
{
	static SharedImageSet& reference = oneVoxelImage(Data::NoModality);
	return DataList{&reference, &collection(0)};
}

DataList labelMap()
{
	static SharedImageSet& labels = oneVoxelImage(Data::LabelMapModality);
	return DataList{&labels};
}

DataList collectionAndXRay()
{
	static SharedImageSet* const xray = [] {
		auto* images = new SharedImageSet();
		images->setModality(Data::XRayModality);
		return images;
	}();
	return DataList{&collection(0), xray};
}

DataList structureAndXRay()
{
	static GenericASC* const withStructure = [] {
		auto* made = new GenericASC();
		// One keypoint, so that placing a model on it has something to align.
		auto structure = std::make_unique<GenericAnatomicalStructure>("Specimen");
		structure->keypoints()["Specimen"].set(Eigen::Vector3d::Zero());
		made->addAnatomicalStructure(std::move(structure));
		made->setFocus(0);
		return made;
	}();
	// Position 1 is the X-ray set, because `collectionAndXRay` lists its collection first;
	// changing that order would break this line.
	return DataList{withStructure, collectionAndXRay().get(1)};
}

DataList set()
{
	static ASCSet* const sets = [] {
		auto* made = new ASCSet();
		made->add(std::make_unique<GenericASC>());
		return made;
	}();
	return DataList{sets};
}
}
