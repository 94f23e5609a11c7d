/* SPDX-License-Identifier: MIT */
/* A stand-in for libzex 1.0 at link time: the seven functions of 1.0 with no symbol versions, as
 * a program built against 1.0 saw them. tests/install_check.sh links the 1.0 caller against it and
 * then runs it with the installed library instead. The bodies are never run. */
#include <zex/zex.h>

size_t zex_decoder_size(void) { return 0; }
zex_decoder* zex_decoder_new(void) { return NULL; }
void zex_decoder_free(zex_decoder* decoder) { (void)decoder; }
int zex_decode(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* read_context,
               zex_write_fn write, void* write_context, zex_result* result) {
    (void)decoder, (void)member, (void)read, (void)read_context, (void)write, (void)write_context, (void)result;
    return ZEX_BAD_ARGUMENTS;
}
int zex_decode_buffer(zex_decoder* decoder, const zex_member* member, const void* input, size_t input_size,
                      void* output, size_t output_capacity, zex_result* result) {
    (void)decoder, (void)member, (void)input, (void)input_size, (void)output, (void)output_capacity, (void)result;
    return ZEX_BAD_ARGUMENTS;
}
const char* zex_code_text(int code) { (void)code; return ""; }
const char* zex_version(void) { return "1.0.0"; }
