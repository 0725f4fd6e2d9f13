/*
 * Hands out one store, built on the first call to TheImageStore().
 */
#include "image/image_store.h"

namespace skalivo {

ImageStore& TheImageStore() {
  static ImageStore store;
  return store;
}

}  // namespace skalivo
