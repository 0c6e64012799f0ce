// Load tools for bench/forward.sh.
//
//	forward_load echo -listen 127.0.0.1:7000
//	    echoes every connection until the client closes.
//	forward_load cps -addr 127.0.0.1:9000 -clients 4 -seconds 5
//	    each client loops: connect, send 1 KiB, read the 1 KiB echo, close;
//	    prints the completed round trips per second (failures on stderr).
package main

import (
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"os"
	"sync"
	"sync/atomic"
	"time"
)

func echo(listen string) {
	ln, err := net.Listen("tcp", listen)
	if err != nil {
		log.Fatal(err)
	}
	for {
		c, err := ln.Accept()
		if err != nil {
			continue
		}
		go func(c net.Conn) {
			defer c.Close()
			io.Copy(c, c)
		}(c)
	}
}

func cps(addr string, clients int, seconds float64) {
	payload := make([]byte, 1024)
	for i := range payload {
		payload[i] = byte(i)
	}
	var done, failed atomic.Int64
	deadline := time.Now().Add(time.Duration(seconds * float64(time.Second)))
	var wg sync.WaitGroup
	for i := 0; i < clients; i++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			buf := make([]byte, len(payload))
			for time.Now().Before(deadline) {
				c, err := net.DialTimeout("tcp", addr, 5*time.Second)
				if err != nil {
					failed.Add(1)
					time.Sleep(time.Millisecond)
					continue
				}
				c.SetDeadline(time.Now().Add(5 * time.Second))
				_, err = c.Write(payload)
				if err == nil {
					_, err = io.ReadFull(c, buf)
				}
				c.Close()
				if err != nil {
					failed.Add(1)
					continue
				}
				done.Add(1)
			}
		}()
	}
	wg.Wait()
	if n := failed.Load(); n > 0 {
		fmt.Fprintf(os.Stderr, "%d failed round trips\n", n)
	}
	fmt.Printf("%.0f\n", float64(done.Load())/seconds)
}

func main() {
	if len(os.Args) < 2 {
		log.Fatal("usage: forward_load echo|cps [flags]")
	}
	fs := flag.NewFlagSet(os.Args[1], flag.ExitOnError)
	listen := fs.String("listen", "127.0.0.1:0", "echo: address to listen on")
	addr := fs.String("addr", "", "cps: address to connect to")
	clients := fs.Int("clients", 1, "cps: concurrent clients")
	seconds := fs.Float64("seconds", 5, "cps: duration")
	fs.Parse(os.Args[2:])
	switch os.Args[1] {
	case "echo":
		echo(*listen)
	case "cps":
		cps(*addr, *clients, *seconds)
	default:
		log.Fatal("unknown mode ", os.Args[1])
	}
}
