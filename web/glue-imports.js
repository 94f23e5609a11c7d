// SPDX-License-Identifier: MIT
// For the linker only (an Emscripten library given with --js-library): the functions that
// web/src/glue.c imports from JavaScript, so that they are linked as the module's imports. Their
// bodies are never used: the module is standalone, and core.js supplies each import itself.
mergeInto(LibraryManager.library, {
    zexweb_read_at: function () {},
});
