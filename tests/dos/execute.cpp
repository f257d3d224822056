// ExecuteProgram (execute.h): DOS 2 keeps no register of the caller across 4B00h but CS and IP,
// so SS and SP are saved in the code segment (which is the data segment in this memory model).
#include "execute.h"

asm(R"(
    .text
    .code16
    .globl ExecuteProgram
ExecuteProgram:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %edx
    movl 28(%esp), %ebx
    movw %sp, %cs:executeSavedSp
    movw %ss, %cs:executeSavedSs
    movw $0x4B00, %ax
    int $0x21
    setc %cl
    cli
    movw %cs:executeSavedSs, %ss
    movw %cs:executeSavedSp, %sp
    sti
    movzwl %sp, %esp
    popw %es
    popw %ds
    movzwl %ax, %eax
    testb %cl, %cl
    jnz 1f
    xorl %eax, %eax
1:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
executeSavedSp: .word 0
executeSavedSs: .word 0
    .code16gcc
)");
