#include "tystream/Excerpt.h"
