# SPDX-License-Identifier: MIT
# bash completion for quillmar-cli                         -*- shell-script -*-

_quillmar_cli_ports()
{
    # The ports present by every name that opens them (COMn for a native
    # one), as the program itself finds them; device nodes alone would
    # offer the ttyS ports a kernel makes for hardware that is not there.
    "$1" --list-ports --plain 2>/dev/null || quillmar-cli --list-ports --plain 2>/dev/null
}

_quillmar_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--port=x" comes in as "--port" "=" "x".
    if [[ $cur == = ]]; then
        cur=""
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
        -p | --port)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_quillmar_cli_ports "$1")" -- "$cur"))
            if [[ ${#COMPREPLY[@]} -eq 0 && $cur == */* ]]; then
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            return
            ;;
        -f | --flash | -e | --eeprom | --read-flash | --read-eeprom | --records)
            if declare -F _filedir >/dev/null; then
                _filedir
            else
                local IFS=$'\n'
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            return
            ;;
        -b | --baud)
            # Rising, not in bash's alphabetical order.
            compopt -o nosort 2>/dev/null
            COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200 230400 250000 460800 500000
                                     921600 1000000" -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "auto raw ihex" -- "$cur"))
            return
            ;;
        --ports-matching)
            # The keys, after any given already: "vid=0403,p" offers "vid=0403,pid=".
            local given=""
            [[ $cur == *,* ]] && given=${cur%,*},
            compopt -o nospace 2>/dev/null
            COMPREPLY=($(compgen -P "$given" -W "vid= pid= serial= product= path=" -- "${cur##*,}"))
            return
            ;;
        --reset)
            # A sequence of steps is the user's own: only the names are offered.
            COMPREPLY=($(compgen -W "dtr rts dtr+rts none" -- "$cur"))
            return
            ;;
        --serial-format)
            COMPREPLY=($(compgen -W "u16le u16be u32le u32be ascii:" -- "$cur"))
            return
            ;;
        -t | --timeout | --progress-fd | --wait | --retries | --settle | --units | --station-name | --serial-start | --serial-at)
            return
            ;;
    esac

    # The doctor, a command of its own, has options of its own.
    if [[ ${COMP_WORDS[1]:-} == doctor ]] && ((COMP_CWORD > 1)); then
        COMPREPLY=($(compgen -W "--port --open --json --help" -- "$cur"))
        return
    fi
    if ((COMP_CWORD == 1)) && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "doctor" -- "$cur"))
        [[ -n $cur ]] && return
    fi
    if [[ $cur == -* || -z $cur ]]; then
        COMPREPLY+=($(compgen -W "--port --ports-matching --baud --flash --eeprom --verify --verify-only
                                 --read-flash --read-eeprom --format --reset --timeout --json --quiet --progress-fd
                                 --list-ports --plain --wait --retries --station --settle --units --records
                                 --station-name --serial-start --serial-at --serial-format --help --version" -- "$cur"))
    fi
}

complete -F _quillmar_cli quillmar-cli
