// The program stream checker: walks a file start code by start code.
#pragma once
