// The recording excerpt: a raw copy of a recording's first chunks.
#pragma once
