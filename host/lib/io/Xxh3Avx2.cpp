// Compiled with -mavx2, outside the batches (see CMakeLists.txt).
#define KESTRION_XXH3_SET avx2
#include "host/lib/io/Xxh3Wide.h"
