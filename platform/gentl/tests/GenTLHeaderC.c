/* Compiles the header as plain C and reports the record sizes C sees, so the C++ test
 * can check that both languages agree on the layout. */
#include "GenTL.h"

size_t gentl_c_sizeof_single_chunk_data(void)
{
    return sizeof(SINGLE_CHUNK_DATA);
}
size_t gentl_c_sizeof_stack_entry(void)
{
    return sizeof(PORT_REGISTER_STACK_ENTRY);
}
size_t gentl_c_sizeof_new_buffer(void)
{
    return sizeof(EVENT_NEW_BUFFER_DATA);
}
size_t gentl_c_offsetof_chunk_length(void)
{
    return offsetof(struct S_SINGLE_CHUNK_DATA, ChunkLength);
}
int32_t gentl_c_error_busy(void)
{
    return GC_ERR_BUSY;
}
unsigned long long gentl_c_infinite(void)
{
    return GENTL_INFINITE;
}
