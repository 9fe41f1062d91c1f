; A DOS board as the tests meet it under a real emulator: it opens USER.LST for reading and
; writing (deny none), asks for the lock of record 1 (INT 21h 5Ch), reads the record, writes
; its copy back, and keeps the file open until the test writes 'G' into GO.TXT; then it
; closes USER.LST (an emulator that holds writes back writes its copy now) and ends.
; LOCK.TXT gets 'G' when the lock was granted, else the error code as a digit; HELD.TXT is
; written once the copy is written and the file held; DONE.TXT once USER.LST is closed.
; Build: nasm -f bin -o BOARD.COM board.asm
        org 100h

record  equ 585

start:  mov dx, userlst
        mov ax, 3D42h           ; open, read/write, deny none
        int 21h
        jc openfail
        mov [handle], ax
        mov bx, ax
        mov ax, 5C00h           ; lock record 1
        xor cx, cx
        mov dx, record
        xor si, si
        mov di, record
        int 21h
        mov byte [result], 'G'
        jnc .locked
        add al, '0'
        mov [result], al
.locked:
        mov dx, locktxt
        mov si, result
        call report
        call seekrec
        mov ah, 3Fh             ; read the record: the board's copy
        mov bx, [handle]
        mov cx, record
        mov dx, copy
        int 21h
        call seekrec
        mov ah, 40h             ; and write it back, as a board does at a user's logoff
        mov bx, [handle]
        mov cx, record
        mov dx, copy
        int 21h
        mov dx, heldtxt
        mov si, held
        call report

poll:   mov ah, 86h             ; 50 ms between looks at GO.TXT
        xor cx, cx
        mov dx, 50000
        int 15h
        mov dx, gotxt
        mov ax, 3D40h           ; open for reading, deny none: read afresh each time
        int 21h
        jc poll
        mov bx, ax
        mov ah, 3Fh
        mov cx, 1
        mov dx, go
        int 21h
        mov ah, 3Eh
        int 21h
        cmp byte [go], 'G'
        jne poll

        mov ah, 3Eh             ; close USER.LST
        mov bx, [handle]
        int 21h
        mov dx, donetxt
        mov si, held
        call report
        mov ax, 4C00h
        int 21h

openfail:
        mov byte [result], 'O'
        mov dx, locktxt
        mov si, result
        call report
        mov ax, 4C01h
        int 21h

; Seeks USER.LST to record 1.
seekrec:
        mov ax, 4200h
        mov bx, [handle]
        xor cx, cx
        mov dx, record
        int 21h
        ret

; Creates the file named at dx holding the one byte at si.
report: mov ah, 3Ch
        xor cx, cx
        int 21h
        jc .done
        mov bx, ax
        mov ah, 40h
        mov cx, 1
        mov dx, si
        int 21h
        mov ah, 3Eh
        int 21h
.done:  ret

userlst db 'USER.LST', 0
locktxt db 'LOCK.TXT', 0
heldtxt db 'HELD.TXT', 0
donetxt db 'DONE.TXT', 0
gotxt   db 'GO.TXT', 0
handle  dw 0
result  db '?'
held    db 'H'
go      db 0
copy    times record db 0
