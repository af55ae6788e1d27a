// The binary form of properties trees, as the native data file keeps them: reading never
// crashes, the bytes read whole and read in pieces (of sizes the input itself chooses) give the
// same tree or the same refusal, and a tree that loads writes bytes that read back to it.
#include "host/core/Properties.h"
#include "host/core/PropertiesBudget.h"
#include "host/lib/io/PropertiesBinary.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	std::string error;
	const std::unique_ptr<Properties> whole = PropertiesBinary::read(ByteBufferView(data, size), error);

	std::size_t at = 0;
	const PropertiesBinary::Pieces pieces = [&](unsigned char* buffer, std::size_t room) -> std::optional<std::size_t> {
		const std::size_t piece = std::min({room, size - at, std::size_t(at < size ? data[at] % 13 + 1 : 1)});
		std::copy(data + at, data + at + piece, buffer);
		at += piece;
		return piece;
	};
	PropertiesBudget budget([size] { return PropertiesBudget::storedAllowance(size); }, "the input");
	std::string piecesError;
	const std::unique_ptr<Properties> inPieces = PropertiesBinary::read(pieces, size, budget, piecesError);
	if ((whole == nullptr) != (inPieces == nullptr) || (whole && *whole != *inPieces) || (!whole && error != piecesError))
		std::abort();
	if (!whole)
		return 0;
	ByteBuffer written;
	if (!PropertiesBinary::write(*whole, written, error))
		return 0;  // nested deeper than a writer goes
	const std::unique_ptr<Properties> again = PropertiesBinary::read(written, error);
	if (!again || *again != *whole)
		std::abort();
	return 0;
}
