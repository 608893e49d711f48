# bash completion for quillbatch                              -*- shell-script -*-

_quillbatch()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --help | -h | --version | -v)
            return
            ;;
        --dest | -d)
            _filedir -d
            return
            ;;
        --queue | -i)
            _filedir
            return
            ;;
        --ca-file | --checksums | --load-cookies | --save-cookies | --netrc-file)
            _filedir
            return
            ;;
        --referer | -U | --user-agent | --header)
            # Free text and addresses: nothing sensible to offer.
            return
            ;;
        --limit-rate)
            COMPREPLY=($(compgen -W '500k 1M 2M 10M' -- "$cur"))
            return
            ;;
        --proxy)
            # HOST:PORT is the user's own: nothing sensible to offer.
            return
            ;;
        --timeout | --retries | --wait)
            # A number of the user's choosing.
            return
            ;;
        -j | --parallel | --per-host)
            COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8' -- "$cur"))
            return
            ;;
        --digits)
            COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9' -- "$cur"))
            return
            ;;
        --scan | --start | --end | --filter | --base)
            # Free text and addresses: nothing sensible to offer.
            return
            ;;
    esac

    # The five values of --sequence are free text (a number may be negative): options are
    # offered among them only once "--" is typed, since no value may start with it.
    local i
    for ((i = cword - 1; i > 0 && i >= cword - 5; i--)); do
        [[ ${words[i]} == --sequence ]] || continue
        [[ $cur == --* ]] || return
        break
    done

    COMPREPLY=($(compgen -W '--help --version --dest --queue --sequence --digits --scan
        --start --end --filter --base --no-skip-existing --auto-refresh --download --quit
        --headless --quiet --summary --timeout --retries --parallel --per-host --ca-file --proxy
        --newer --checksums --limit-rate --content-disposition --http1.1 --streams
        --wait --random-wait --no-glob --load-cookies --save-cookies
        --referer --user-agent --header --netrc --netrc-file --new-instance' -- "$cur"))
} &&
    complete -F _quillbatch quillbatch

# ex: filetype=sh
