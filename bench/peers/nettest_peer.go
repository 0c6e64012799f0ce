// Peer for bench/nettest.sh: the same POST /network/test done the plain Go
// way (a goroutine per target, net.DialTimeout, a net/http client with a
// timeout), answering the same JSON shape.
//
//	go run nettest_peer.go -listen 127.0.0.1:PORT
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"log"
	"net"
	"net/http"
	"strconv"
	"sync"
	"time"
)

type Target struct {
	Address string `json:"address"`
	Port    int    `json:"port"`
	Type    string `json:"type"`
}

type TestRequest struct {
	Targets []Target `json:"targets"`
	Timeout int      `json:"timeout"`
}

type TestResult struct {
	Address      string        `json:"address"`
	Port         int           `json:"port"`
	Type         string        `json:"type"`
	Success      bool          `json:"success"`
	ResponseTime time.Duration `json:"responseTime"`
	Error        string        `json:"error,omitempty"`
	Details      string        `json:"details,omitempty"`
}

func endpoint(address string, port int) string {
	return net.JoinHostPort(address, strconv.Itoa(port))
}

func testTCP(t Target, timeout time.Duration, r *TestResult) {
	port := t.Port
	if port == 0 {
		port = 80
	}
	conn, err := net.DialTimeout("tcp", endpoint(t.Address, port), timeout)
	if err != nil {
		r.Error = err.Error()
		return
	}
	conn.Close()
	r.Success = true
	r.Details = "TCP connection successful to " + endpoint(t.Address, port)
}

func testPing(t Target, timeout time.Duration, r *TestResult) {
	ports := []int{80, 443, 22, 53}
	if t.Port > 0 {
		ports = []int{t.Port}
	}
	deadline := time.Now().Add(timeout)
	for _, p := range ports {
		conn, err := net.DialTimeout("tcp", endpoint(t.Address, p), time.Until(deadline))
		if err == nil {
			conn.Close()
			r.Success = true
			r.Details = fmt.Sprintf("Successfully connected to port %d", p)
			return
		}
	}
	r.Error = "Unable to connect to any common ports"
}

func testHTTP(t Target, timeout time.Duration, tls bool, r *TestResult) {
	scheme, port := "http", t.Port
	if tls {
		scheme = "https"
	}
	if port == 0 {
		port = map[bool]int{true: 443, false: 80}[tls]
	}
	url := scheme + "://" + endpoint(t.Address, port)
	client := &http.Client{Timeout: timeout}
	req, err := http.NewRequest("HEAD", url, nil)
	if err != nil {
		r.Error = err.Error()
		return
	}
	resp, err := client.Do(req)
	if err != nil {
		r.Error = err.Error()
		return
	}
	resp.Body.Close()
	r.Success = true
	r.Details = fmt.Sprintf("HTTP %s response: %d %s", req.Method, resp.StatusCode, resp.Status)
}

func handle(w http.ResponseWriter, req *http.Request) {
	var body TestRequest
	if err := json.NewDecoder(req.Body).Decode(&body); err != nil {
		http.Error(w, err.Error(), 400)
		return
	}
	timeout := time.Duration(body.Timeout) * time.Second
	if body.Timeout <= 0 {
		timeout = 5 * time.Second
	}
	results := make([]TestResult, len(body.Targets))
	var wg sync.WaitGroup
	for i, t := range body.Targets {
		wg.Add(1)
		go func(i int, t Target) {
			defer wg.Done()
			r := &results[i]
			r.Address, r.Port, r.Type = t.Address, t.Port, t.Type
			method := t.Type
			if method == "" {
				switch t.Port {
				case 0:
					method = "ping"
				case 80:
					method = "http"
				case 443:
					method = "https"
				default:
					method = "tcp"
				}
			}
			start := time.Now()
			switch method {
			case "tcp":
				testTCP(t, timeout, r)
			case "http":
				testHTTP(t, timeout, false, r)
			case "https":
				testHTTP(t, timeout, true, r)
			case "ping":
				testPing(t, timeout, r)
			default:
				r.Error = "Unsupported test type: " + method
			}
			r.ResponseTime = time.Since(start)
		}(i, t)
	}
	wg.Wait()
	success := 0
	for _, r := range results {
		if r.Success {
			success++
		}
	}
	w.Header().Set("Content-Type", "application/json; charset=utf-8")
	json.NewEncoder(w).Encode(map[string]any{
		"code":    200,
		"message": "Network connectivity test completed",
		"data": map[string]any{
			"results": results,
			"summary": map[string]any{"total": len(results), "success": success,
				"failed": len(results) - success,
				"successRate": float64(success) / float64(len(results)) * 100},
			"timestamp": time.Now(),
		},
	})
}

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "address to serve on")
	flag.Parse()
	http.HandleFunc("/network/test", handle)
	log.Fatal(http.ListenAndServe(*listen, nil))
}
