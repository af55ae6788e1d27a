// Compiled with -mavx512f -mavx512bw, outside the batches (see CMakeLists.txt).
#define KESTRION_XXH3_SET avx512
#include "host/lib/io/Xxh3Wide.h"
