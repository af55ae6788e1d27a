#include "host/lib/io/KestrionFileSerializer.h"

#include "host/core/Log.h"
#include "host/lib/io/BuiltInSerializers.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <map>
#include <mutex>

namespace Kestrion
{
namespace
{
struct Registry
{
	std::mutex mutex;
	std::map<std::uint32_t, std::unique_ptr<KestrionFileSerializer>> serializers;

	Registry()
	{
		for (auto& serializer : BuiltInSerializers::create())
		{
			const std::uint32_t id = serializer->typeId();
			serializers.emplace(id, std::move(serializer));
		}
	}
};

Registry& registry()
{
	static Registry instance;
	return instance;
}
}

BlockOutput::BlockOutput(ByteSink& sink)
	: m_sink(sink)
	, m_checksum(std::make_unique<KestrionFileFormat::ChecksumState>())
{
}

BlockOutput::~BlockOutput() = default;

bool BlockOutput::write(const void* data, std::size_t size)
{
	if (!m_ok)
		return false;
	if (size == 0)
		return true;
	if (!m_sink.write(data, size))
		return m_ok = false;
	m_checksum->update(data, size);
	m_length += size;
	return true;
}

std::uint64_t BlockOutput::checksum() const
{
	return m_checksum->value();
}

bool KestrionFileSerializer::add(std::unique_ptr<KestrionFileSerializer> serializer)
{
	if (!serializer)
		return false;
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	const std::uint32_t id = serializer->typeId();
	if (id >= KestrionFileFormat::firstPluginTypeId || id <= KestrionFileFormat::DataInfoBlock || r.serializers.count(id))
	{
		Log::logf(Log::Error, "Lib.KestrionFile", "Cannot add the serialiser '{}': block type id {} is taken or reserved", serializer->name(), id);
		return false;
	}
	r.serializers.emplace(id, std::move(serializer));
	return true;
}

bool KestrionFileSerializer::remove(std::uint32_t typeId)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	return r.serializers.erase(typeId) > 0;
}

const KestrionFileSerializer* KestrionFileSerializer::forType(std::uint32_t typeId)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	const auto it = r.serializers.find(typeId);
	return it == r.serializers.end() ? nullptr : it->second.get();
}

const KestrionFileSerializer* KestrionFileSerializer::forData(const Data& data)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	for (const auto& [id, serializer] : r.serializers)
		if (serializer->handles(data))
			return serializer.get();
	return nullptr;
}

std::vector<const KestrionFileSerializer*> KestrionFileSerializer::all()
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	std::vector<const KestrionFileSerializer*> out;
	for (const auto& [id, serializer] : r.serializers)
		out.push_back(serializer.get());
	return out;
}
}
