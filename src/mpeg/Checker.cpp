#include "mpeg/Checker.h"
