// Label maps to collections and back, on a small label image made from outside bytes: grid,
// label names and values, voxels. A run that reports success must have logged no error of its
// own, and the map painted back must lie on the grid it was painted from.
//
// Bytes: three grid sizes (1 to 8), a flag byte (bit 0 "addMissing", bit 1 paint back with the
// map's own labels, bit 2 voxels taken modulo 8), a label count (0 to 7), then per label a value
// (a signed byte) and a name (a length of 0 to 7 and that many letters of "AB/K C."), then the
// voxels, repeated when the bytes run out.
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/processing/GenericASCFromMultiLabelMap.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/LogCapture.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
using namespace Kestrion;

class Bytes
{
public:
	Bytes(const std::uint8_t* data, std::size_t size)
		: m_data(data)
		, m_size(size)
	{
	}
	std::uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
	/// The rest, from the start again once it runs out; 0 without any.
	std::uint8_t cycled(std::size_t i) const { return m_at < m_size ? m_data[m_at + i % (m_size - m_at)] : 0; }

private:
	const std::uint8_t* m_data;
	std::size_t m_size;
	std::size_t m_at = 0;
};

/// Errors of the module's own categories.
bool moduleErrorLogged(const Log::ScopedCapture& capture)
{
	for (const Log::Record& r : capture.records())
		if (r.level >= Log::Error && (r.category.empty() || r.category.rfind("Anatomy", 0) == 0 || r.category == "ConvertToMultiLabelMap"))
			return true;
	return false;
}

void require(bool condition)
{
	if (!condition)
		__builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	using AnatomicalStructureProcessing::ConvertToMultiLabelMap;
	using AnatomicalStructureProcessing::GenericASCFromMultiLabelMap;
	Bytes bytes(data, size);
	const Eigen::Vector3i dims(1 + bytes.next() % 8, 1 + bytes.next() % 8, 1 + bytes.next() % 8);
	const std::uint8_t flags = bytes.next();
	const int labelCount = bytes.next() % 8;

	SharedImageSet map;
	map.setModality(Data::LabelMapModality);
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, dims, 1));
	if (labelCount > 0)
	{
		auto* labels = map.components().add(std::make_unique<LabelDataComponent>());
		static const char letters[] = "AB/K C.";
		for (int l = 0; l < labelCount; ++l)
		{
			const int value = static_cast<std::int8_t>(bytes.next());
			std::string name;
			for (int c = bytes.next() % 8; c > 0; --c)
				name += letters[bytes.next() % (sizeof(letters) - 1)];
			labels->setLabelConfig(value, {name, Eigen::Vector4d(0.5, 0.5, 0.5, 1)});
		}
	}
	auto& voxels = dynamic_cast<TypedImage<unsigned char>&>(*image->mem());
	for (std::size_t i = 0; i < voxels.size(); ++i)
		voxels[i] = (flags & 4) ? bytes.cycled(i) % 8 : bytes.cycled(i);
	image->setDirtyMem();
	map.add(image);

	Log::ScopedCapture capture(Log::Error);
	GenericASCFromMultiLabelMap toCollection(map, nullptr, std::nullopt);
	toCollection.addMissing.setValue((flags & 1) != 0);
	toCollection.compute();
	require(toCollection.status() != Algorithm::Success || !moduleErrorLogged(capture));
	const std::unique_ptr<AnatomicalStructureCollection> collection = toCollection.takeOutput().extractFirst<AnatomicalStructureCollection>();
	// The collection is made before anything can fail, so there always is one.
	require(collection != nullptr);

	capture.clear();
	const LabelDataComponent* own = map.components().get<LabelDataComponent>();
	ConvertToMultiLabelMap toMap(map, *collection, (flags & 2) && own ? ConvertToMultiLabelMap::Labels(std::cref(*own)) : std::nullopt);
	toMap.compute();
	require(toMap.status() != Algorithm::Success || !moduleErrorLogged(capture));
	if (toMap.status() == Algorithm::Success)
	{
		const std::unique_ptr<SharedImageSet> painted = toMap.takeOutput().extractFirstImage();
		require(painted && painted->size() == 1);
		const ImageDescriptor& d = painted->get(0)->descriptor();
		require(d.pixelType() == PixelType::UnsignedByte && d.dimensions() == dims && d.channels() == 1);
	}
	return 0;
}
