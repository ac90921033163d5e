#pragma once
// libKelvaApi is built with hidden visibility; only what carries KELVA_API is exported
// (the camera API's classes, value types and factory functions).
#define KELVA_API __attribute__((visibility("default")))
